// Progress of one update download, as the button label shows it.
const FALLBACK_PACKAGE_SIZE = 7324906;

export function createDownloadProgress(onLabel) {
  let received = 0;
  let total = FALLBACK_PACKAGE_SIZE;
  return (event) => {
    switch (event?.event) {
      case 'Started': {
        const length = event.data?.contentLength;
        if (typeof length === 'number' && length > 0) total = length;
        else console.warn('下载包大小未知');
        break;
      }
      case 'Progress': {
        received += Number(event.data?.chunkLength) || 0;
        // The fallback size is only a guess, so the count may pass it.
        const percent = Math.min(100, Math.round((received / total) * 100));
        onLabel(`下载中...${percent}%`);
        break;
      }
      case 'Finished':
        onLabel('下载完成');
        break;
      default:
        break;
    }
  };
}
