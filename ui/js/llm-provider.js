// js/llm-provider: names of the language-model engine choice. The AI
// assistant always runs on this computer; "llm-auto" (an older stored
// choice) means the same engine.
(function () {
  'use strict';

  const LLM_PROVIDER_LOCAL = 'local-llm';
  const LLM_PROVIDER_AUTO = 'llm-auto';

  function normalizeLlmProvider(value) {
    const text = typeof value === 'string' ? value.trim() : '';
    return text === LLM_PROVIDER_AUTO ? LLM_PROVIDER_AUTO : LLM_PROVIDER_LOCAL;
  }

  function usesLocalLlmEngine(value) {
    const provider = normalizeLlmProvider(value);
    return provider === LLM_PROVIDER_LOCAL || provider === LLM_PROVIDER_AUTO;
  }

  function isLlmAuto(value) {
    return normalizeLlmProvider(value) === LLM_PROVIDER_AUTO;
  }

  window.LlmProvider = { LLM_PROVIDER_LOCAL, LLM_PROVIDER_AUTO, normalizeLlmProvider, usesLocalLlmEngine, isLlmAuto };
})();
