// The two reports of consumed seconds: a live or single-file run's, and a file-list task's,
// which is billed at most once however many pages finish it.
import { taskStore } from '../shared/taskStore.js';
import { toast } from '../shared/toast.js';
import { formatDuration } from '../shared/formatDuration.js';
import { updateSeconds } from './vendorApi.js';
import { userInfo } from './session.js';

function announceConsumed(data) {
  toast('success', `消费成功，实际扣减${formatDuration(data.actual_consumed_seconds)}，剩余时长${formatDuration(data.remaining_seconds)}`, {
    offset: 150,
    duration: 6000,
  });
}

export async function reportRecognitionUsage(seconds, usage_type) {
  const result = await updateSeconds(seconds, usage_type);
  if (result.success) {
    userInfo.seconds = result.data.remaining_seconds;
    announceConsumed(result.data);
  } else {
    toast('error', `消费失败原因:${result.error}`, { offset: 150, duration: 6000 });
  }
}

// Task ids whose report is on its way: a second call meanwhile waits for the first one's
// outcome instead of reporting again.
const inFlight = new Map();

export function reportTaskUsageOnce(taskId, seconds, tag) {
  const running = inFlight.get(taskId);
  if (running) {
    console.log(`[${tag}] 扣款进行中，等待结果`);
    return running.then((r) => (r.success ? { success: true, message: '任务已扣款，跳过' } : r));
  }
  const report = reportOnce(taskId, seconds, tag).finally(() => inFlight.delete(taskId));
  inFlight.set(taskId, report);
  return report;
}

async function markBilled(row, taskId) {
  row.isCheckOut = true;
  // The list's entry too, for whoever still holds it when the store replaces it.
  const listed = taskStore.tasks.find((t) => t.taskId === taskId);
  if (listed) listed.isCheckOut = true;
  await taskStore.updateTask(row);
}

async function reportOnce(taskId, seconds, tag) {
  try {
    const row = await taskStore.getTaskByTaskId(taskId);
    if (!row) return { success: false, message: '任务不存在' };
    if (row.isCheckOut === true) {
      console.log(`[${tag}] 库状态已扣款，跳过`);
      return { success: true, message: '任务已扣款，跳过' };
    }
    if (taskStore.tasks.length > 0) {
      const entry = taskStore.tasks.find((t) => t.taskId === taskId);
      if (entry?.isCheckOut === true) {
        console.log(`[${tag}] 内存状态已扣款，跳过`);
        return { success: true, message: '任务已扣款，跳过' };
      }
    }
    const result = await updateSeconds(seconds, 'list');
    if (!result.success) {
      // A report that got no answer in time may have been deducted at the service, which goes
      // on with it: the task counts as billed, so that its seconds are never reported twice.
      if (result.unanswered) {
        console.warn(`[${tag}] 扣款请求未获应答，视为已扣款，不再重复上报`);
        await markBilled(row, taskId);
      }
      return { success: false, message: result.error || '扣款失败' };
    }
    await markBilled(row, taskId);
    userInfo.seconds = result.data.remaining_seconds;
    announceConsumed(result.data);
    return { success: true, message: '扣款成功' };
  } catch (e) {
    return { success: false, message: e?.message || '扣款异常' };
  }
}
