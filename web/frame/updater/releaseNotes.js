// Release notes as published in the update manifest: items separated by "&", each
// "icon class|title|description". Missing fields are empty; extra fields are ignored.
export function parseReleaseNotes(notes) {
  return String(notes ?? '')
    .split('&')
    .map((item) => {
      const [icon = '', title = '', desc = ''] = item.split('|');
      return { icon, title, desc };
    });
}
