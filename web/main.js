// Page entry. The shared stores are module singletons: importing them here creates the
// task database and loads the settings before the root view is created.
import { createApp } from 'vue';
import ElementPlus from 'element-plus';
import 'element-plus/dist/index.css';
import 'font-awesome/css/font-awesome.css';
import './frame/styles/global.css';

import './frame/tasks/taskStore.js';
import './frame/settings/appSettings.js';
import App from './frame/App.vue';
import { installSubtitleSeam } from './subtitles/automation/seam.js';

createApp(App).use(ElementPlus).mount('#app');
installSubtitleSeam();
