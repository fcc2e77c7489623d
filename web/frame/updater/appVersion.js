// The version the front end shows in the window title; the same as the application's own.
export const appVersion = Object.freeze({ version: '8.2.0' });
