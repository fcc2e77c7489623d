// The "ai" toolbar icon: the letters A and I in a rounded square whose top-left corner is
// open, with two four-pointed sparkles in the opening.
const star = (cx, cy, r) => `M${cx} ${cy - r}Q${cx} ${cy} ${cx + r} ${cy}Q${cx} ${cy} ${cx} ${cy + r}Q${cx} ${cy} ${cx - r} ${cy}Q${cx} ${cy} ${cx} ${cy - r}Z`;

export const aiIconSvg =
  '<svg width="24" height="24" viewBox="0 0 1024 1024" xmlns="http://www.w3.org/2000/svg">' +
  '<path fill="none" stroke="#2c2c2c" stroke-width="72" stroke-linecap="round" d="M520 148H792Q876 148 876 232V792Q876 876 792 876H232Q148 876 148 792V520"/>' +
  '<path fill="#2c2c2c" d="M330 760L448 392H532L650 760H572L546 672H434L408 760ZM454 606H526L490 482Z"/>' +
  '<path fill="#2c2c2c" d="M690 392H766V760H690Z"/>' +
  `<path fill="#2c2c2c" d="${star(250, 250, 118)}${star(418, 150, 62)}"/>` +
  '</svg>';
