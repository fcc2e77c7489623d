// The vendor-service side of the program as the other subsystems see it: the action API with
// the user record, the key fetch and the usage reports, the remote configuration, the login
// overlay, the user centre and the support panel. Import these from here, never from the
// files behind them.
export { userInfo, callCloudFunction, getApiKey, updateSeconds } from './vendorApi.js';
export { reportRecognitionUsage, reportTaskUsageOnce } from './usageReports.js';
export { remoteConfig, loadRemoteConfig, applyRemoteConfig } from './remoteConfig.js';
export { default as WxLogin } from './WxLogin.vue';
export { default as UserCenter } from './UserCenter.vue';
export { default as ContactSupport } from './ContactSupport.vue';
