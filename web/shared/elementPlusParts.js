// The Element Plus components and directives the page uses, one list: ./elementPlus.js registers
// every name exported here, and nothing else of the library reaches the page's script.
export {
  ElBadge,
  ElButton,
  ElButtonGroup,
  ElCheckbox,
  ElCollapse,
  ElCollapseItem,
  ElDialog,
  ElDivider,
  ElEmpty,
  ElInputNumber,
  ElLoading,
  ElProgress,
  ElRadio,
  ElRadioGroup,
  ElSlider,
  ElSwitch,
  ElTable,
  ElTableColumn,
  ElTag,
  ElTooltip,
} from 'element-plus';
