// The page's tooltips: the component library's, with one rule of ours. At most one shows at a
// time, it goes the moment the pointer leaves, and it goes when the user presses anything or
// the window loses the focus (a native dialog opens): a tooltip must never stay over a control
// the user is reaching for, nor over a dialog or the member centre that a press opened.
import { defineComponent, h, ref } from 'vue';
import { ElTooltip } from 'element-plus';

let shown = null;

function hideShown() {
  const tip = shown;
  shown = null;
  tip?.hide?.();
}

if (typeof window !== 'undefined') {
  window.addEventListener('pointerdown', hideShown, true);
  window.addEventListener('keydown', hideShown, true);
  window.addEventListener('blur', hideShown);
}

const SingleTooltip = defineComponent({
  name: 'SingleTooltip',
  inheritAttrs: false,
  setup(_, { attrs, slots, expose }) {
    const inner = ref(null);
    const call = (name, args) => attrs[name]?.(...args);
    const onBeforeShow = (...args) => {
      if (shown && shown !== inner.value) hideShown();
      shown = inner.value;
      call('onBeforeShow', args);
    };
    const onHide = (...args) => {
      if (shown === inner.value) shown = null;
      call('onHide', args);
    };
    expose({ hide: () => inner.value?.hide?.(), updatePopper: () => inner.value?.updatePopper?.() });
    // No fade either: a tooltip fading out beside the next one fading in is two at once.
    return () => h(ElTooltip, { hideAfter: 0, transition: 'vlm-tooltip-instant', ...attrs, ref: inner, onBeforeShow, onHide }, slots);
  },
});

/** Makes every <el-tooltip> of the application this one. */
export function installSingleTooltip(app) {
  app.component('ElTooltip', SingleTooltip);
}
