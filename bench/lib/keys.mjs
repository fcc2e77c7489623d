// Keys typed into the real window as a user's are: each a key press and release delivered
// through the window by WebDriver, one after the other.
export async function pressKeys(app, values) {
  for (const value of values)
    await app.session.actions([
      {
        type: 'key',
        id: 'kb',
        actions: [
          { type: 'keyDown', value },
          { type: 'keyUp', value },
        ],
      },
    ]);
}
