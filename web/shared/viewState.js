// What the root view shows, switched from several subsystems: the play bar's file-list button,
// the live and single-file starters and the lists that send a record to the editor.
import { ref } from 'vue';

// While true the root view shows the file task list instead of the editor row.
export const showFileTaskList = ref(false);
