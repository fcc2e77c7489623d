// The help page's shortcut lists. A line is a list of pieces: plain text, a key cap
// { kbd }, a gap before a second column { gap: px }, or styled text { u } / { b } / { i }.
// Gaps inside the two-word labels are three no-break spaces so they do not collapse.
const nb3 = '\u00a0\u00a0\u00a0';
const nb2 = '\u00a0\u00a0';
const k = (kbd) => ({ kbd });

export const helpSections = [
  {
    name: 'play',
    icon: 'fa fa-play-circle-o',
    title: ' 音频播放相关快捷键列表说明 ',
    lines: [
      ['播放 / 暂停：', k('F4'), '，', k('Tab'), '，', k('Enter 回车'), '，', k('Space 空格')],
      ['快退 / 快进：', k('F5'), '/', k('F6')],
      ['快退 / 快进：', k('左Shift'), '/', k('右Shift')],
      [`变速${nb3}播放：`, k('Ctrl'), '+', k('↑'), '/', k('↓')],
      [`特殊${nb3}按键：`, k('F1'), '，', k('右Ctrl'), '代替', k('Enter 换行'), '或', k('Space 空格')],
      [`插入${nb3}秒数：`, k('F10')],
    ],
  },
  {
    name: 'edit',
    icon: 'fa fa-edit',
    title: ' 文字编辑相关快捷键列表说明 ',
    lines: [
      [`打开${nb3}文档：`, k('Ctrl'), '+', k('O'), { gap: 57 }, `查找${nb3}替换：`, k('Ctrl'), '+', k('F')],
      [`保存${nb3}文档：`, k('Ctrl'), '+', k('S'), { gap: 60 }, `另存${nb3}文档：`, k('Ctrl'), '+', k('Shift'), '+', k('S')],
      [`调整${nb3}字号：`, k('Ctrl'), '+', k('滚轮↑↓'), { gap: 31 }, `调整${nb3}字号：`, k('Ctrl'), '+', k('+ / -')],
      [`插入${nb3}括号：`, `${nb2}shift键启用时，建议用`, k('F3'), '代替括号'],
      ['插入感叹号：', `${nb2}shift键启用时，建议用`, k('F2'), '代替感叹号'],
      ['撤销：', k('Ctrl'), '+', k('Z'), '重做：', k('Ctrl'), '+', k('Y'), '全选：', k('Ctrl'), '+', k('A')],
      [{ u: '下划' }, '：', k('Ctrl'), '+', k('U'), { b: '粗体' }, '：', k('Ctrl'), '+', k('B'), { i: '斜体' }, '：', k('Ctrl'), '+', k('I')],
    ],
  },
  {
    name: 'view',
    icon: 'fa fa-desktop',
    title: ' 界面显示相关快捷键列表说明 ',
    lines: [[`全屏${nb3}模式：`, k('F11')]],
  },
];
