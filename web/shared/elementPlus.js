// The Element Plus components and directives the page uses, registered by name. Registering
// only these (instead of the whole library) keeps the rest of the library out of the page's
// script, which the web view must fetch and compile before anything shows.
import {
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

const plugins = [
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
];

export default {
  install(app) {
    for (const plugin of plugins) app.use(plugin);
  },
};
