// The terminal page's background video (its volume ramps, it never starts loud) and its
// watermark (an image or an animation). term.html calls TsrMedia with its bridge to the host
// once the terminal is up; the host drives both through the window.__set* functions.
(function () {
  'use strict';

  var RAMP_STEP = 0.05;
  var RAMP_INTERVAL_MS = 12;  // 20 steps from silence to full: about a quarter second

  window.TsrMedia = function (bridge) {
    var volumeLevel = 0;        // a new tab or video never starts loud
    var rampTimer = null;
    var videoToken = -1;
    var pendingMeta = null;
    var wmAnim = null;
    var wmActive = true;

    var video = document.getElementById('bgvideo');
    video.volume = 0; // the element would start at full volume
    video.muted = false;
    video.addEventListener('ended', function () { bridge({ t: 'videoend', tok: videoToken }); });
    // A file this browser cannot play (unknown container or codec, broken, gone) would leave
    // a black frame for good: the host hears of it and moves the playlist on.
    video.addEventListener('error', function () {
      if (!video.getAttribute('src')) return;
      bridge({ t: 'videoerror', tok: videoToken, code: video.error ? video.error.code : 0 });
    });

    function toNumber(x) {
      var n = Number(x);
      return isNaN(n) ? 0 : n;
    }

    function applyVolume(level, immediately) {
      var target = Math.min(1, Math.max(0, level));
      if (rampTimer) { clearInterval(rampTimer); rampTimer = null; }
      // Inactive tabs play at volume 0, never muted, so switching tabs does not jump.
      video.muted = false;
      if (immediately) { video.volume = target; return; }
      rampTimer = setInterval(function () {
        var cur = video.volume;
        if (Math.abs(target - cur) <= RAMP_STEP + 1e-9) {
          video.volume = target;
          clearInterval(rampTimer);
          rampTimer = null;
        } else {
          video.volume = cur + (target > cur ? RAMP_STEP : -RAMP_STEP);
        }
      }, RAMP_INTERVAL_MS);
    }

    window.__setVolume = function (pct) {
      volumeLevel = Math.min(100, Math.max(0, toNumber(pct))) / 100;
      applyVolume(volumeLevel, false);
    };

    window.__setBgVideo = function (url, offsetSec, token) {
      var tok = parseInt(token, 10);
      videoToken = isNaN(tok) ? -1 : tok;
      if (pendingMeta) { video.removeEventListener('loadedmetadata', pendingMeta); pendingMeta = null; }
      if (url) {
        var offset = toNumber(offsetSec);
        pendingMeta = function () {
          pendingMeta = null;
          if (offset > 0 && isFinite(video.duration) && video.duration > 0)
            video.currentTime = offset % video.duration;
          var p = video.play();
          if (p && p.catch) p.catch(function () {});
        };
        video.addEventListener('loadedmetadata', pendingMeta, { once: true });
        video.src = url;
        video.style.display = 'block';
        applyVolume(volumeLevel, true);
        video.load();
      } else {
        video.pause();
        video.removeAttribute('src');
        video.load();
        video.style.display = 'none';
      }
    };

    window.__setPlaying = function (on, offsetSec) {
      if (!video || !video.getAttribute('src')) return;
      if (Number(on) === 1) {
        var offset = toNumber(offsetSec);
        if (offset > 0 && isFinite(video.duration) && video.duration > 0)
          video.currentTime = offset % video.duration;
        var p = video.play();
        if (p && p.catch) p.catch(function () {});
      } else {
        video.pause();
      }
    };

    // ---- watermark ----------------------------------------------------------------------

    var wm = document.getElementById('watermark');

    function clearWatermark() {
      if (wmAnim) {
        try { wmAnim.destroy(); } catch (e) {}
        wmAnim = null;
      }
      lottieWanted = '';
      wm.innerHTML = '';
      wm.style.width = '';
      wm.style.height = '';
      wm.style.display = 'none';
    }

    window.__clearWatermark = clearWatermark;

    window.__setWatermarkImage = function (url) {
      clearWatermark();
      if (!url) return;
      var img = document.createElement('img');
      if (/\.svg([?#].*)?$/i.test(url)) {
        wm.style.width = '40vmin';
        wm.style.height = '40vmin';
        img.className = 'fit';
      }
      img.src = url;
      wm.appendChild(img);
      wm.style.display = 'block';
    };

    // The animation library is loaded when the first animated watermark is asked for: most
    // tabs never show one, and every tab would pay for parsing it at its start.
    var lottieLoading = false;
    var lottieWanted = '';

    function showLottie(b64) {
      try {
        var bin = atob(b64);
        var bytes = new Uint8Array(bin.length);
        for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
        var data = JSON.parse(new TextDecoder('utf-8').decode(bytes));
        wm.style.width = '40vmin';
        wm.style.height = '40vmin';
        wm.style.display = 'block';
        wmAnim = lottie.loadAnimation({
          container: wm, renderer: 'svg', loop: true, autoplay: wmActive, animationData: data
        });
        wmAnim.setSubframe(false);
        if (!wmActive) wmAnim.pause();
      } catch (e) {
        console.log('[wm] lottie error: ' + (e && e.message ? e.message : e));
        clearWatermark();
      }
    }

    window.__setWatermarkLottie = function (b64) {
      if (!b64) return;
      clearWatermark();
      if (window.lottie) { showLottie(b64); return; }
      lottieWanted = b64; // the latest wins; a watermark set meanwhile clears it
      if (lottieLoading) return;
      lottieLoading = true;
      var script = document.createElement('script');
      script.src = 'lottie.min.js';
      script.onload = function () {
        lottieLoading = false;
        var wanted = lottieWanted;
        lottieWanted = '';
        if (!wanted) return;
        if (window.lottie) showLottie(wanted);
        else console.log('[wm] lottie library not loaded');
      };
      script.onerror = function () {
        lottieLoading = false;
        script.remove();
        if (!lottieWanted) return;
        lottieWanted = '';
        console.log('[wm] lottie library not loaded');
      };
      document.head.appendChild(script);
    };

    window.__setWmActive = function (active) {
      wmActive = !!Number(active);
      if (!wmAnim) return;
      if (wmActive) wmAnim.play(); else wmAnim.pause();
    };
  };
})();
