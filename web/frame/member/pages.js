// The member centre's pages, in side-bar order.
import { markRaw } from 'vue';
import SystemSettings from '../settings/SystemSettings.vue';
import HelpCenter from './HelpCenter.vue';
import { UserCenter } from '../../service/index.js';
import { TranscribeRecords } from '../../records/index.js';

export const memberPages = [
  { key: 'user-center', label: '用户中心', icon: 'fa fa-user', component: markRaw(UserCenter), needsLogin: true },
  { key: 'transcribe-records', label: '转写记录', icon: 'fa fa-file-text-o', component: markRaw(TranscribeRecords), needsLogin: true },
  { key: 'system-settings', label: '系统设置', icon: 'fa fa-cog', component: markRaw(SystemSettings), needsLogin: false },
  { key: 'help-center', label: '帮助中心', icon: 'fa fa-question-circle', component: markRaw(HelpCenter), needsLogin: false },
];

export function pageOf(key) {
  return memberPages.find((p) => p.key === key);
}
