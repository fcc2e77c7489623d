// What the user reads when an update fails: the shell reports its reasons in English for the
// console; the dialog says in the system's own words what went wrong and what to do.
const reasons = [
  [/signature|signed with another key|public key|not newer than the running version/i, '更新包签名校验未通过，已停止安装'],
  [
    /could not be downloaded|request to .* (failed|was cancelled|did not finish)|could not connect to|made no progress|status \d+/i,
    '更新包下载失败，请检查网络后重试',
  ],
  [/failed to install|not a regular file|running program could not be located|package is empty/i, '更新包安装失败，请确认程序所在文件夹可写后重试'],
];

export function updateFailureText(error) {
  const text = String(error ?? '');
  const found = reasons.find(([pattern]) => pattern.test(text));
  return `更新失败：${found ? found[1] : '请稍后重试'}`;
}

export const relaunchFailureText = '更新已安装，但程序未能自动重启，请手动重新打开程序';
