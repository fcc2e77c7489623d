// Saving SRT text to a file the user picks, and the prompt that offers a finished run's
// subtitles for saving.
import { ElMessageBox } from 'element-plus';
import { invoke } from '@shell/core';
import { save } from '@shell/dialog';
import { toast } from '../shared/toast.js';
import { appSettings } from './shared.js';

const srtFileMessages = {
  prompt: '字幕已自动备份到转写记录，可在设置中心关闭下次弹窗。',
  notStored: '字幕未能保存到转写记录，请现在下载，以免丢失。',
  promptTitle: '现在下载SRT字幕文件?',
  saved: 'SRT字幕已保存到本地文件',
  failed: 'SRT字幕保存失败，请重试',
};

/**
 * Asks for a path and writes the text there (UTF-8 with a byte-order mark, replacing the old
 * file only once the new one is complete). False when the dialog was cancelled; a failed write
 * rejects with the system's error text.
 */
export async function saveSrtFile(srt) {
  const path = await save({ filters: [{ name: 'SRT字幕', extensions: ['srt'] }] });
  if (!path) return false;
  await invoke('write_file', { path, content: srt });
  return true;
}

/**
 * Offers the subtitles of a finished run for saving; returns at once. `stored` false: the run's
 * record could not be stored, so the prompt holds the only copy of them, says so, and is shown
 * even when the user turned the prompt off.
 */
export function askSaveSrt(srt, { stored = true } = {}) {
  if (stored && !appSettings.askSrtSave) return;
  const text = String(srt);
  ElMessageBox.confirm(stored ? srtFileMessages.prompt : srtFileMessages.notStored, srtFileMessages.promptTitle, {
    confirmButtonText: '下 载',
    cancelButtonText: '取 消',
    type: 'primary',
    center: true,
  }).then(
    () => saveAndReport(text),
    () => {},
  );
}

async function saveAndReport(text) {
  try {
    if (await saveSrtFile(text)) {
      console.log(srtFileMessages.saved);
      toast('success', srtFileMessages.saved);
    } else {
      console.log('用户取消了保存操作');
    }
  } catch (e) {
    console.error('保存SRT文件时发生错误:', e);
    toast('error', srtFileMessages.failed);
  }
}
