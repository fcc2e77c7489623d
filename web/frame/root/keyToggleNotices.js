// Editor notifications after the play bar switched a key setting; the text follows the
// setting's new value.
export const keyToggleNotices = {
  f_use_shift_change: {
    key: 'useShift',
    on: ['success', '左右shift键控制快退和快进已生效。如果与输入法或系统的的切换中英文快捷键冲突，请调整系统或输入法的快捷键设置。', 5000],
    off: ['info', '左右shift控制快退和快进已取消', 3000],
  },
  f_use_space_change: {
    key: 'useSpace',
    on: ['success', 'Space(空格)键控制暂停/播放已生效。Space空格功能由[F1]或[右ctrl]临时代替', 4000],
    off: ['info', 'Space(空格)键恢复正常功能', 3000],
  },
  f_use_enter_change: {
    key: 'useEnter',
    on: ['success', 'Enter(回车)键控制暂停/播放已生效。回车换行功能由[F1]或[右ctrl]临时代替', 4000],
    off: ['info', 'Enter(回车)键恢复正常功能', 3000],
  },
};
