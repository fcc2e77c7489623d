// What the upload library takes from a page's window, given in its worker: the global scope
// as `window` (where it looks for XMLHttpRequest), and a store for its notes on parts already
// sent, which lives as long as the worker. Evaluated before the library.
self.window ??= self;
if (typeof self.localStorage === 'undefined') {
  const notes = new Map();
  self.localStorage = {
    getItem: (key) => (notes.has(key) ? notes.get(key) : null),
    setItem: (key, value) => notes.set(key, String(value)),
    removeItem: (key) => notes.delete(key),
  };
}
