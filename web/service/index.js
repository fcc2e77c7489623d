// The vendor-service side of the program as the other subsystems see it: the user record,
// the remote configuration, the login overlay, the user centre and the support panel.
// Import these from here, never from the files behind them.
export { userInfo, remoteConfig, loadRemoteConfig } from './remoteState.js';
export { default as WxLogin } from './WxLogin.vue';
export { default as UserCenter } from './UserCenter.vue';
export { default as ContactSupport } from './ContactSupport.vue';
