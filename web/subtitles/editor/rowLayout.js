// Heights of the cue list's rows, which the row window places without measuring. A row holds
// two lines: the check box, number, times and (under the pointer) the split and delete buttons,
// then the text across the whole width, so that nothing covers the text or its field.
export const ROW_HEIGHT = 56;
export const EDIT_HEIGHT = 88;
