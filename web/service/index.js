// The vendor-service side of the program as the other subsystems see it: the login session
// (the login flag, the profile, the user record, the user key and the guest's defaults), the
// action API, the key fetch and the usage reports, the remote configuration, the login
// overlay, the user centre and the support panel. Import these from here, never from the
// files behind them.
export { isLogined, wxInfo, userInfo, globalUnionid, logIn, logOut, guestName, guestProfile, profileName, profileAvatar } from './session.js';
export { callCloudFunction, getApiKey, updateSeconds } from './vendorApi.js';
export { reportRecognitionUsage, reportTaskUsageOnce } from './usageReports.js';
export { remoteConfig, loadRemoteConfig, applyRemoteConfig } from './remoteConfig.js';
export { default as WxLogin } from './WxLogin.vue';
export { default as UserCenter } from './UserCenter.vue';
export { default as ContactSupport } from './ContactSupport.vue';
