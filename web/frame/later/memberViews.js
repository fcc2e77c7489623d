// Member-centre pages and the support panel that other parts of the program provide.
// Replace a line with the real component when it lands.
export { default as UserCenter } from './placeholders/UserCenter.vue';
export { default as TranscribeRecords } from './placeholders/TranscribeRecords.vue';
export { default as ContactSupport } from './placeholders/ContactSupport.vue';
export { default as WxLogin } from './placeholders/WxLogin.vue';
