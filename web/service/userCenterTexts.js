// The fixed overview of the program's functions in the user centre.
export const functionCards = [
  {
    icon: '⌨️',
    title: ['手工键盘听打', '一键快退暂停播放', '可调节慢速听写'],
    description: ['所有录音及文稿本地存储确保隐私安全'],
    tags: ['💾 自动保存', '🛡️ 灾难恢复', '🐢 变速播放', '🚀 效率提升', '🏠 本地存储'],
  },
  {
    icon: '🎤',
    title: ['AI实时录音转写', 'AI语音文件转写', 'AI批量文件转写'],
    description: ['支持多种音频格式', '结果文稿本地存储保证隐私安全'],
    tags: ['🎯 高准确率', '🗣️ 方言识别', '⏱️ 实时转写', '🚚 批量任务', '📉 超低费用'],
  },
];
