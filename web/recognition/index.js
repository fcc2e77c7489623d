// Speech recognition as the other subsystems see it: the play bar's recognition controls
// (live recording, streamed file, upload transcription) and their state.
// Import these from here, never from the files behind them.
export { useRecognitionControls } from './useRecognitionControls.js';
