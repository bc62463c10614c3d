// The shell's global script interface, placed into the page before its own script runs: a frozen
// `window.tavimo` with `invoke(cmd, args)` and the notification facility. Every call travels as one
// text message (the command name as JSON, a line feed, the arguments as JSON) over the web view's
// script-message channel, whose reply is {"ok": value} or {"err": text}. Rejections are texts.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tavimo;
  if (!channel || Object.prototype.hasOwnProperty.call(window, 'tavimo')) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function reason(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string' && e.message) return e.message;
    return 'Befehl fehlgeschlagen';
  }

  function invoke(cmd, args) {
    let message;
    try {
      if (typeof cmd !== 'string') throw new TypeError('Befehlsname ist kein Text');
      message = stringify(cmd) + '\n' + stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(reason(e));
    }
    return post(message).then(
      (text) => {
        const answer = parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
        return answer.ok;
      },
      (e) => { throw reason(e); });
  }

  const notification = Object.freeze({
    isPermissionGranted: () => invoke('notification_permission', {}),
    requestPermission: () => invoke('notification_request_permission', {}),
    // Takes {title, body} or a title alone.
    sendNotification: (options) => {
      const o = typeof options === 'string' ? { title: options } : (options || {});
      return invoke('notification_send', { title: o.title, body: o.body === undefined ? null : o.body });
    },
  });

  Object.defineProperty(window, 'tavimo', {
    value: Object.freeze({ invoke, notification }),
    writable: false, configurable: false, enumerable: false,
  });
})();
