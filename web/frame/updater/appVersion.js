// The version the front end shows in the window title: the application's own, from package.json.
import { version } from '../../../package.json';

export const appVersion = Object.freeze({ version });
