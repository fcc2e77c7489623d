// Page entry. The shared stores are module singletons: importing them here creates the
// task database and loads the settings before the root view is created.
import { createApp } from 'vue';
import ElementPlus from './shared/elementPlus.js';
import 'element-plus/dist/index.css';
import 'font-awesome/css/font-awesome.css';
import 'element-plus/theme-chalk/dark/css-vars.css';
import './frame/styles/global.css';
import './frame/styles/dark.css';

import './shared/taskStore.js';
import './shared/appSettings.js';
import { App } from './frame/index.js';
import views from './views.js';
import { installSubtitleSeam } from './subtitles/index.js';
import { installSingleTooltip } from './shared/singleTooltip.js';
import { markStartup } from '@shell/core';

markStartup('modules-evaluated');

const app = createApp(App).use(ElementPlus).use(views);
installSingleTooltip(app);
app.mount('#app');
markStartup('app-mounted');
installSubtitleSeam();
