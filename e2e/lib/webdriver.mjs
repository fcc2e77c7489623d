// A small W3C WebDriver client: just the commands the end-to-end tests use.
export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${error}: ${message}`);
    this.status = status;
    this.error = error;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  async delete() {
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`);
    } catch (_) {
      // the program may already have gone
    }
  }

  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  // Runs an async function body; `args` are its arguments, the last one the callback.
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  title() {
    return this.cmd('GET', '/title');
  }

  windowRect() {
    return this.cmd('GET', '/window/rect');
  }

  setTimeouts(t) {
    return this.cmd('POST', '/timeouts', t);
  }

  async find(selector) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: selector });
    return new Element(this, Object.values(v)[0]);
  }

  async findAll(selector) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: selector });
    return v.map((e) => new Element(this, Object.values(e)[0]));
  }

  actions(actions) {
    return this.cmd('POST', '/actions', { actions });
  }

  releaseActions() {
    return this.cmd('DELETE', '/actions');
  }

  screenshot() {
    return this.cmd('GET', '/screenshot');
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  click() {
    return this.session.cmd('POST', `/element/${this.id}/click`, {});
  }
  text() {
    return this.session.cmd('GET', `/element/${this.id}/text`);
  }
  sendKeys(text) {
    return this.session.cmd('POST', `/element/${this.id}/value`, { text });
  }
  attribute(name) {
    return this.session.cmd('GET', `/element/${this.id}/attribute/${name}`);
  }
  get ref() {
    return { 'element-6066-11e4-a52e-4f735466cecf': this.id };
  }
}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body ? { 'content-type': 'application/json; charset=utf-8' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch (_) {
    throw new WebDriverError(res.status, 'invalid response', text.slice(0, 200));
  }
  if (!res.ok || (json.value && json.value.error)) {
    const v = json.value || {};
    throw new WebDriverError(res.status, v.error || 'unknown error', v.message || text.slice(0, 200));
  }
  return json.value;
}
