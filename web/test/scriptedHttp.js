// For tests: the shell's HTTP plugin answering each JSON request with what `http.reply` gives
// (a reply object sent as JSON with status 200, or an Error to fail the transport).
export const http = { reply: () => ({ code: 200, data: {} }), requests: [] };

export async function fetch(url, init) {
  const request = JSON.parse(init.body);
  http.requests.push(request);
  const r = await http.reply(request);
  if (r instanceof Error) throw r;
  return new Response(JSON.stringify(r), { status: 200 });
}
