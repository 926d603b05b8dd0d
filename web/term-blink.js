// The terminal's cursor blink. The terminal's own blink is a CSS animation, which keeps the
// compositor making frames at the display's rate for as long as it runs; here a timer switches
// one class on the terminal's box instead (term.html's style draws the dark half).
(function () {
  'use strict';

  // Half a blink period. The blink stops (the cursor stays lit) in a hidden page, while the
  // terminal has no keyboard (inactive window, another control) and after this long without
  // keys or output, as desktop terminals stop blinking; either brings it back.
  var BLINK_MS = 600;
  var BLINK_IDLE_MS = 30000;

  // Starts the blink for term inside termBox; again() is called on keys and output.
  window.TsrCursorBlink = function (term, termBox) {
    // A timer switches one class: two small repaints of the cursor's cell per period, and
    // no timer at all while the cursor does not blink.
    var blinkTimer = null;
    var blinkOff = false;
    var lastActivity = 0;
    var hasKeyboard = false;
    function cursorShown() {
      try { return !term._core.coreService.isCursorHidden; } catch (e) { return true; }
    }
    function mayBlink() {
      return hasKeyboard && !document.hidden && cursorShown() &&
             Date.now() - lastActivity < BLINK_IDLE_MS;
    }
    function setCursorLit(lit) {
      blinkOff = !lit;
      termBox.classList.toggle('tsr-cursor-off', blinkOff);
    }
    function blinkTick() {
      if (mayBlink()) { setCursorLit(blinkOff); return; }
      // Stops lit: a cursor that no longer blinks stays where the eye finds it.
      clearInterval(blinkTimer);
      blinkTimer = null;
      setCursorLit(true);
    }
    // Keys, output, the keyboard or the page coming back: lit now, blinking from here on.
    function blinkAgain() {
      lastActivity = Date.now();
      setCursorLit(true);
      if (blinkTimer) { clearInterval(blinkTimer); blinkTimer = null; }
      if (mayBlink()) blinkTimer = setInterval(blinkTick, BLINK_MS);
    }
    function keyboardIs(on) {
      hasKeyboard = on;
      blinkAgain();
    }
    term.textarea.addEventListener('focus', function () { keyboardIs(true); });
    term.textarea.addEventListener('blur', function () { keyboardIs(false); });
    window.addEventListener('blur', function () { keyboardIs(false); });
    window.addEventListener('focus', function () { keyboardIs(document.activeElement === term.textarea); });
    hasKeyboard = document.activeElement === term.textarea && document.hasFocus();
    window.addEventListener('keydown', blinkAgain, true);
    return { again: blinkAgain };
  };
})();
