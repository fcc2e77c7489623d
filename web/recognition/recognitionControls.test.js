import { describe, it, expect, vi, beforeEach } from 'vitest';
import { ref } from 'vue';
import { billedText, recordName, createRecognitionControls, systemReasonInWords } from './recognitionControls.js';

// Fakes of everything a run uses, recording what reached them.
function harness({ loggedIn = true, key = { api_key: 'k-1' }, reported = undefined } = {}) {
  const records = [];
  const writes = [];
  const log = { toasts: [], typed: [], usage: [], prompts: [], stored: [], sentences: [] };
  let cues = [];
  const live = {};
  const file = {};
  const deps = {
    getApiKey: vi.fn(async () => (key instanceof Error ? Promise.reject(key) : key)),
    taskStore: {
      addTask: vi.fn(async (r) => {
        r.id = records.length + 1;
        records.push(r);
        return r;
      }),
      updateTask: vi.fn(async (r) => writes.push(structuredClone(r))),
    },
    login: { isLogined: ref(loggedIn), showLogin: ref(false), wxInfo: ref({ unionid: 'u-9' }) },
    showFileTaskList: ref(true),
    useSpeechRecognition: vi.fn(async (k, callbacks) => {
      live.key = k;
      live.cb = callbacks;
      live.stop = vi.fn(async () => {});
      return { start: vi.fn(), stop: live.stop };
    }),
    createFileStreamClient: (callbacks) => {
      file.cb = callbacks;
      return {
        start: vi.fn(async (f, k) => {
          file.started = [f.name, k];
          await file.running;
        }),
        stop: vi.fn(async () => {}),
      };
    },
    liveSrt: {
      addSentence: (s) => {
        log.sentences.push(s.text);
        cues.push(s.text);
        return cues.map((t, i) => `${i + 1}\n${t}\n`).join('\n');
      },
      generateCurrentSrt: () => cues.map((t, i) => `${i + 1}\n${t}\n`).join('\n'),
      reset: () => (cues = []),
    },
    typewriterInsert: (t) => log.typed.push(t),
    reportRecognitionUsage: (s, type) => {
      log.usage.push([s, type]);
      return reported;
    },
    askSaveSrt: (srt, { stored = true } = {}) => {
      log.prompts.push(srt);
      log.stored.push(stored);
    },
    toast: (t) => log.toasts.push([t.type, t.message]),
  };
  const c = createRecognitionControls(deps);
  return { c, deps, records, writes, log, live, file };
}

const final = (text, usageSec) => ({ sentence: { text, sentence_end: true }, usageSec });

beforeEach(() => vi.useFakeTimers());

describe('live recording', () => {
  it('a guest is sent to the login and the file task list is hidden', async () => {
    const h = harness({ loggedIn: false });
    await h.c.f_toggleRecording();
    expect(h.log.toasts).toEqual([['warning', '请登录使用此功能']]);
    expect(h.deps.login.showLogin.value).toBe(true);
    expect(h.deps.showFileTaskList.value).toBe(false);
    expect(h.deps.getApiKey).not.toHaveBeenCalled();
  });

  it('records billed final sentences, counts seconds, completes and bills the count', async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    expect(h.deps.getApiKey).toHaveBeenCalledWith({ api_target: 'aliyun', api_type: 'realtime' });
    expect(h.live.key).toBe('k-1');
    expect(h.records[0]).toMatchObject({ fileName: '🎤 实时录音转写', status: 'processing', usageSec: 0, results_text: '', unionid: 'u-9' });
    expect(h.c.state).toMatchObject({ isLiveRecording: true, showRecognitionPanel: true, recognitionStatus: '    ' });
    vi.advanceTimersByTime(5000);
    await h.live.cb.onResult(final('零。', 0));
    await h.live.cb.onResult({ sentence: { text: '中间', sentence_end: false }, usageSec: 1 });
    await h.live.cb.onResult(final('第二句。', 2));
    vi.advanceTimersByTime(70000);
    await h.live.cb.onResult(final('第三句。', 3));
    expect(h.log.sentences).toEqual(['零。', '第二句。', '第三句。']);
    expect(h.log.typed).toEqual(['第二句。', '第三句。']);
    expect(h.records[0]).toMatchObject({ results_text: '第二句。第三句。', usageSec: 75 });
    await h.live.cb.onComplete();
    expect(h.records[0].status).toBe('completed');
    expect(h.log.toasts).toContainEqual(['success', '识别完成！ 本次计费时长: 1分15秒']);
    expect(h.log.usage).toEqual([[75, 'record']]);
    expect(h.log.prompts).toHaveLength(1);
    vi.advanceTimersByTime(5000);
    expect(h.c.state.showRecognitionPanel).toBe(false);
    // The second press stops the run.
    await h.c.f_toggleRecording();
    expect(h.live.stop).toHaveBeenCalled();
    expect(h.c.state.isLiveRecording).toBe(false);
    expect(h.log.toasts).toContainEqual(['info', '已停止识别']);
  });

  it('a billed sentence is in its record before it is typed; a write that hangs holds the typing 1 s only; English sentences meet with a blank', async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    let written;
    h.deps.taskStore.updateTask.mockImplementation(() => new Promise((r) => (written = r)));
    const first = h.live.cb.onResult(final('Hello there.', 1));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.deps.taskStore.updateTask).toHaveBeenCalledWith(expect.objectContaining({ results_text: 'Hello there.' }));
    expect(h.log.typed).toEqual([]);
    written(true);
    await first;
    expect(h.log.typed).toEqual(['Hello there.']);
    // A write that never ends: the sentence is typed a second later all the same.
    h.deps.taskStore.updateTask.mockImplementation(() => new Promise(() => {}));
    h.live.cb.onResult(final('How are you?', 2));
    await vi.advanceTimersByTimeAsync(999);
    expect(h.log.typed).toEqual(['Hello there.']);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.log.typed).toEqual(['Hello there.', 'How are you?']);
    expect(h.records[0].results_text).toBe('Hello there. How are you?');
  });

  it('a run whose record cannot be stored ends in no success: it says so, keeps the text and subtitles, and reports the seconds', async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    h.deps.taskStore.updateTask.mockImplementation(async () => false);
    vi.advanceTimersByTime(16000);
    await h.live.cb.onResult(final('一句。', 3));
    await h.live.cb.onComplete();
    expect(h.log.typed).toEqual(['一句。']);
    expect(h.log.toasts.filter(([type]) => type === 'success')).toEqual([]);
    expect(h.log.toasts).toContainEqual(['error', '识别记录保存失败，识别文字已保留在编辑器中，请及时保存。本次计费时长: 16秒']);
    expect(h.log.prompts).toEqual(['1\n一句。\n']);
    expect(h.log.stored).toEqual([false]);
    expect(h.log.usage).toEqual([[16, 'record']]);
  });

  it('a run the service refuses as it starts (throttled) ends at once with its message, unbilled, tried once', async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    await h.live.cb.onError(new Error('Requests rate limit exceeded, please try again later.'));
    await h.live.cb.onComplete();
    await vi.waitFor(() => expect(h.c.state.isLiveRecording).toBe(false));
    expect(h.log.toasts).toContainEqual(['error', '识别失败：Requests rate limit exceeded, please try again later.']);
    expect(h.records[0]).toMatchObject({ status: 'error', message: 'Requests rate limit exceeded, please try again later.', usageSec: 0 });
    expect(h.log.usage).toEqual([]);
    expect(h.deps.useSpeechRecognition).toHaveBeenCalledTimes(1);
    expect(h.deps.getApiKey).toHaveBeenCalledTimes(1);
  });

  it('a second press while the key is still being fetched starts nothing', async () => {
    const h = harness();
    let answer;
    h.deps.getApiKey.mockImplementation(() => new Promise((r) => (answer = r)));
    const first = h.c.f_toggleRecording();
    await h.c.f_toggleRecording();
    await h.c.onAudioFileChosen([{ name: 'a.mp3', type: 'audio/mpeg' }]);
    answer({ api_key: 'k' });
    await first;
    expect(h.deps.getApiKey).toHaveBeenCalledTimes(1);
    expect(h.records).toHaveLength(1);
    expect(h.deps.useSpeechRecognition).toHaveBeenCalledTimes(1);
  });

  it('a refused key or a missing microphone says so and leaves nothing running', async () => {
    const refused = harness({ key: { error: '余额不足' } });
    await refused.c.f_toggleRecording();
    expect(refused.log.toasts).toEqual([['error', '余额不足']]);
    expect(refused.records).toHaveLength(0);

    const noMic = harness();
    noMic.deps.useSpeechRecognition.mockImplementation(async (k, cb) => {
      await cb.onError(new Error('麦克风启动失败'));
      throw new Error('NotFoundError');
    });
    await noMic.c.f_toggleRecording();
    expect(noMic.c.state.isLiveRecording).toBe(false);
    expect(noMic.log.toasts).toContainEqual(['error', '启动录音失败，请在设置-隐私与安全性中，勾选让桌面应用使用麦克风']);
    expect(noMic.records[0]).toMatchObject({ status: 'error', message: '麦克风启动失败' });
    vi.advanceTimersByTime(3000);
    expect(noMic.c.state.recognitionSeconds).toBe(0);
  });

  it('a run the service failed ends by itself: one billed figure, text and subtitles kept, row hidden later', async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    vi.advanceTimersByTime(3000);
    await h.live.cb.onResult(final('一句。', 2));
    vi.advanceTimersByTime(9000);
    h.live.cb.onStatus('识别中');
    await h.live.cb.onError(new Error('任务失败：quota'));
    // The close that follows the failure is no second reason.
    await h.live.cb.onError(new Error('与识别服务的连接已断开'));
    await h.live.cb.onComplete();
    // The run ends by itself: stopped, the counter gone, the row saying so.
    await vi.waitFor(() => expect(h.c.state.isLiveRecording).toBe(false));
    expect(h.live.stop).toHaveBeenCalledTimes(1);
    // The service billed 2 s: the record, the report and the row all say 2.
    expect(h.records[0]).toMatchObject({ status: 'error', message: '任务失败：quota', results_text: '一句。', usageSec: 2, srt: '1\n一句。\n' });
    expect(h.log.usage).toEqual([[2, 'record']]);
    expect(h.log.prompts).toEqual(['1\n一句。\n']);
    vi.advanceTimersByTime(3000);
    expect(h.c.state).toMatchObject({ recognitionStatus: '识别失败', recognitionSeconds: 2, showRecognitionPanel: true });
    expect(h.log.toasts).not.toContainEqual(['info', '已停止识别']);
    vi.advanceTimersByTime(2000);
    expect(h.c.state.showRecognitionPanel).toBe(false);
    // The next run starts its subtitles again at cue 1.
    await h.c.f_toggleRecording();
    expect(h.c.state.isLiveRecording).toBe(true);
    await h.live.cb.onResult(final('新的。', 1));
    await h.live.cb.onComplete();
    expect(h.log.prompts.at(-1)).toBe('1\n新的。\n');
  });

  it("a failure during the user's own stop is settled as failed once that stop is done", async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    let release;
    h.live.stop.mockImplementation(() => new Promise((r) => (release = r)));
    const stopping = h.c.f_toggleRecording();
    await h.live.cb.onError(new Error('识别服务未在10秒内结束任务，已断开连接'));
    expect(h.live.stop).toHaveBeenCalledTimes(1);
    expect(h.log.usage).toEqual([]);
    release();
    await stopping;
    expect(h.c.state.isLiveRecording).toBe(false);
    expect(h.log.toasts).toContainEqual(['info', '已停止识别']);
    expect(h.records[0]).toMatchObject({ status: 'error', message: '识别服务未在10秒内结束任务，已断开连接', usageSec: 0 });
    expect(h.log.usage).toEqual([]);
    expect(h.log.prompts).toEqual([]);
  });

  it('a completed live run stores, shows and reports the same seconds, counted to the completion', async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    vi.advanceTimersByTime(30000);
    await h.live.cb.onResult(final('一句。', 3));
    expect(h.records[0].usageSec).toBe(30);
    vi.advanceTimersByTime(27000);
    await h.live.cb.onComplete();
    vi.advanceTimersByTime(2000);
    expect(h.records[0].usageSec).toBe(57);
    expect(h.log.toasts).toContainEqual(['success', '识别完成！ 本次计费时长: 57秒']);
    expect(h.log.usage).toEqual([[57, 'record']]);
    expect(h.c.state.recognitionSeconds).toBe(57);
  });

  it('the spinner cycles while recognising and stops on another status', async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    h.live.cb.onStatus('识别中');
    expect(h.c.state.recognitionStatus).toBe('识别中');
    vi.advanceTimersByTime(400);
    expect(h.c.state.recognitionStatus).toBe('识别中 ♬');
    vi.advanceTimersByTime(800);
    expect(h.c.state.recognitionStatus).toBe('识别中 ♭');
    h.live.cb.onStatus('识别停止');
    vi.advanceTimersByTime(2000);
    expect(h.c.state.recognitionStatus).toBe('识别停止');
  });
});

describe('single-file recognition', () => {
  it('streams the chosen file into a record named by its kind and bills the service seconds', async () => {
    const h = harness();
    let finish;
    h.file.running = new Promise((r) => (finish = r));
    await h.c.onAudioFileChosen([{ name: 'talk.mp4', type: 'video/mp4' }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.file.started).toEqual(['talk.mp4', 'k-1']);
    expect(h.c.state.isFileRecognizing).toBe(true);
    expect(h.records[0].fileName).toBe('🎥 talk.mp4');
    h.file.cb.onSuccess(final('没计费。', 0));
    h.file.cb.onSuccess(final('你好。', 3));
    expect(h.c.state.recognitionSeconds).toBe(3);
    expect(h.log.typed).toEqual(['你好。']);
    await h.file.cb.onComplete();
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.c.state.isFileRecognizing).toBe(false);
    expect(h.records[0]).toMatchObject({ status: 'completed', usageSec: 3, results_text: '你好。' });
    expect(h.log.usage).toEqual([[3, 'file']]);
    expect(h.log.stored).toEqual([true]);
  });

  it('an undecodable file ends as failed with the format text', async () => {
    const h = harness();
    await h.c.onAudioFileChosen([{ name: 'notes.txt', type: '' }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.records[0].fileName).toBe('🎵 notes.txt');
    // However the engine words it: a failure the client marks as undecodable, or its text.
    for (const report of [
      Object.assign(new DOMException('Decoding failed', 'EncodingError'), { undecodable: true }),
      new Error('Unable to decode audio data'),
    ]) {
      h.records[0].message = '';
      await h.file.cb.onError(report);
      expect(h.records[0]).toMatchObject({ status: 'error', message: '读取失败格式不支持' });
    }
    expect(h.log.toasts).toEqual([
      ['error', '读取音频流错误,请转换成mp3格式或使用任务列表模式重试。'],
      ['error', '读取音频流错误,请转换成mp3格式或使用任务列表模式重试。'],
    ]);
    expect(h.log.usage).toEqual([]);
  });

  it.each([
    [
      'the service refused the task',
      '任务失败：Requests rate limit exceeded, please try again later.',
      '任务失败：Requests rate limit exceeded, please try again later.',
    ],
    ['the connection could not be made', 'WebSocket 连接失败: refused', 'WebSocket 连接失败: refused'],
    ['the connection was lost', '与识别服务的连接已断开', '与识别服务的连接已断开'],
    [
      'the chosen file can no longer be read',
      Object.assign(new DOMException('The I/O read operation failed.', 'NotReadableError'), { sourceFile: true }),
      '无法读取所选文件，请确认文件仍在原处且可以打开',
    ],
  ])('a file run that fails for another reason than its format (%s) tells that reason in the record and the toast alike', async (_, report, shown) => {
    const h = harness();
    await h.c.onAudioFileChosen([{ name: 'talk.mp3', type: 'audio/mpeg' }]);
    await vi.advanceTimersByTimeAsync(0);
    await h.file.cb.onError(report);
    expect(h.records[0]).toMatchObject({ status: 'error', message: shown });
    expect(h.log.toasts).toEqual([['error', shown]]);
  });

  it('a run whose frame could not be sent but whose task finished is completed and billed', async () => {
    const h = harness();
    let finish;
    h.file.running = new Promise((r) => (finish = r));
    await h.c.onAudioFileChosen([{ name: 'talk.mp3', type: 'audio/mpeg' }]);
    await vi.advanceTimersByTimeAsync(0);
    h.file.cb.onSuccess(final('你好。', 3));
    await h.file.cb.onError('send failed');
    await h.file.cb.onComplete();
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.records[0]).toMatchObject({ status: 'completed', usageSec: 3, results_text: '你好。' });
    expect(h.log.usage).toEqual([[3, 'file']]);
    expect(h.log.prompts).toHaveLength(1);
    vi.advanceTimersByTime(5000);
    expect(h.c.state.showRecognitionPanel).toBe(false);
  });

  it('while a file run fetches its key, each starter warns for the file run', async () => {
    const h = harness();
    let answer;
    h.deps.getApiKey.mockImplementation(() => new Promise((r) => (answer = r)));
    const chosen = h.c.onAudioFileChosen([{ name: 'a.mp3', type: 'audio/mpeg' }]);
    await h.c.f_toggleRecording();
    h.c.handleAudioAiClick({ click: vi.fn() });
    expect(h.log.toasts).toEqual([
      ['warning', '请先停止[单文件语音识别]任务。若停止失败，可重启软件！'],
      ['warning', '正在识别中，请等待完成'],
    ]);
    answer({ api_key: 'k' });
    await chosen;
    expect(h.deps.useSpeechRecognition).not.toHaveBeenCalled();
  });

  it.each([
    ['save', 'the byte channel failed: Load failed', '无法写入临时音频文件：the byte channel failed: Load failed'],
    ['save', 'No space left on device (os error 28)', '无法写入临时音频文件：磁盘空间不足'],
    ['open', 'Permission denied (os error 13)', '无法打开临时音频文件：没有访问权限'],
    ['read', 'Input/output error (os error 5)', '无法读取临时音频文件：磁盘读写错误'],
  ])(
    'a failure of the temporary file (%s, %s) names the step and its reason in the record and toast, and suggests no other format',
    async (step, text, shown) => {
      const h = harness();
      await h.c.onAudioFileChosen([{ name: 'talk.mp3', type: 'audio/mpeg' }]);
      await vi.advanceTimersByTimeAsync(0);
      await h.file.cb.onError(Object.assign(new Error(text), { temporaryFile: step }));
      expect(h.records[0]).toMatchObject({ status: 'error', message: shown });
      expect(h.log.toasts).toEqual([['error', shown]]);
    },
  );

  it('refuses while a live run is active, and without a file or key', async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    h.c.handleAudioAiClick({ click: vi.fn() });
    expect(h.log.toasts.at(-1)).toEqual(['warning', '请先停止[实时录音转写]任务。若停止失败，可重启软件！']);
    const g = harness({ key: new Error('') });
    await g.c.onAudioFileChosen([]);
    expect(g.log.toasts).toEqual([['error', '未选择音频文件']]);
    await g.c.onAudioFileChosen([{ name: 'a.wav', type: 'audio/wav' }]);
    expect(g.log.toasts.at(-1)).toEqual(['error', '系统异常，请稍后重试']);
    expect(g.c.state.isFileRecognizing).toBe(false);
  });

  it("stopAllRecognition completes only once a run's end is done: its record written and its seconds reported", async () => {
    let report;
    const h = harness({ reported: new Promise((r) => (report = r)) });
    await h.c.onAudioFileChosen([{ name: 'talk.mp3', type: 'audio/mpeg' }]);
    await vi.advanceTimersByTimeAsync(0);
    await h.file.cb.onSuccess(final('一句。', 4));
    // The service answers the stop's finish-task: the run completes as the stop ends.
    h.c.fileStreamClient.stop.mockImplementation(async () => {
      h.file.cb.onComplete();
    });
    let done = false;
    h.c.stopAllRecognition().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.log.usage).toEqual([[4, 'file']]);
    expect(done).toBe(false);
    report();
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    expect(h.records[0].status).toBe('completed');
  });

  it('stopAllRecognition stops both kinds and clears the counter', async () => {
    const h = harness();
    await h.c.f_toggleRecording();
    await h.c.stopAllRecognition();
    expect(h.live.stop).toHaveBeenCalled();
    expect(h.c.state.isLiveRecording).toBe(false);
    vi.advanceTimersByTime(3000);
    expect(h.c.state.recognitionSeconds).toBe(0);
  });
});

describe('texts', () => {
  it.each([
    [75, '1分15秒'],
    [45, '45秒'],
    [3700, '61分40秒'],
    [-3, '0秒'],
  ])('%i seconds bill as %s', (s, text) => expect(billedText(s)).toBe(text));

  it.each([
    [{ name: 'talk.mp4', type: 'video/mp4' }, '🎥 talk.mp4'],
    [{ name: 'a.mp3', type: 'audio/mpeg' }, '🎵 a.mp3'],
    [{ name: 'b', type: '' }, '🎵 b'],
  ])('record name of %o', (f, name) => expect(recordName(f)).toBe(name));

  it.each([
    ['No space left on device (os error 28)', '磁盘空间不足'],
    ['write failed: No space left on device', '磁盘空间不足'],
    ['Disk quota exceeded (os error 122)', '磁盘配额已用完'],
    ['something else (os error 99)', 'something else (os error 99)'],
  ])('the system reason %s reads %s', (text, words) => expect(systemReasonInWords(text)).toBe(words));
});
