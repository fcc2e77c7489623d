/**
 * The time-mark plugin "second": the command "second", its toolbar button and the mark
 * <span style="color: #3598db;">【HH:MM:SS】</span> taken from the play bar's time element.
 */
(function () {
  'use strict';

  var TIME_ELEMENT_ID = 'NowSecond';

  var timeMarkHtml = function (clockText) {
    return '<span style="color: #3598db;">【' + clockText + '】</span>';
  };

  var insertTimeMark = function (editor) {
    var clock = document.getElementById(TIME_ELEMENT_ID);
    if (!clock) {
      return false;
    }
    editor.insertContent(timeMarkHtml(clock.textContent));
    return true;
  };

  tinymce.PluginManager.add('second', function (editor) {
    editor.addCommand('second', function () {
      insertTimeMark(editor);
    });
    editor.ui.registry.addButton('second', {
      icon: 'insert-time',
      tooltip: 'second',
      onAction: function () {
        editor.execCommand('second');
      }
    });
  });
}());
