// The product's name as the user reads it: the window title's start, and the title of the
// native dialogs that the Parts give no title of their own.
export const PRODUCT_NAME = 'Velmora录音整理';
