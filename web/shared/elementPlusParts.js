// The Element Plus components and directives the editor's window shows at start, one list:
// ./elementPlus.js registers every name exported here with the page's script; the rest of the
// library's controls are loaded when a view first shows one.
export { ElBadge, ElButton, ElButtonGroup, ElCheckbox, ElLoading, ElSlider, ElTooltip } from 'element-plus';
