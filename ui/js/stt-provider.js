// The speech provider setting: which engine turns the microphone into text.
// Stored values outside the known local ones mean the online provider.
(function () {
  'use strict';

  const STT_PROVIDER_LOCAL = 'local-sherpa';
  const STT_PROVIDER_WHISPER = 'local-whisper';
  const STT_PROVIDER_HUB = 'hub-groq';
  const STT_PROVIDER_AUTO = 'stt-auto';

  function normalizeSttProvider(value) {
    const v = value === undefined || value === null ? '' : String(value).trim();
    if (v === '') return STT_PROVIDER_AUTO;
    if (v === STT_PROVIDER_LOCAL || v === STT_PROVIDER_WHISPER || v === STT_PROVIDER_AUTO) return v;
    return STT_PROVIDER_HUB;
  }

  const is = (value, ...names) => names.includes(normalizeSttProvider(value));

  window.SttProvider = {
    STT_PROVIDER_LOCAL,
    STT_PROVIDER_WHISPER,
    STT_PROVIDER_HUB,
    STT_PROVIDER_AUTO,
    normalizeSttProvider,
    usesLocalSttEngine: (value) => is(value, STT_PROVIDER_LOCAL, STT_PROVIDER_WHISPER, STT_PROVIDER_AUTO),
    usesSherpaSttEngine: (value) => is(value, STT_PROVIDER_LOCAL, STT_PROVIDER_AUTO),
    usesWhisperSttEngine: (value) => is(value, STT_PROVIDER_WHISPER),
    isSttAuto: (value) => is(value, STT_PROVIDER_AUTO),
  };
})();
