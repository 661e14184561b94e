// The Contact us tab: a purpose, a title and a message sent to the hub, the
// purposes offered by the hub (or the built-in list), and the "sent" panel.
// Purposes and every hub text are outside text: set as text, never markup.
(function () {
  'use strict';

  const CONTACT_PURPOSES = [
    { value: 'enquiry', label: 'Enquiry' },
    { value: 'support', label: 'Support' },
    { value: 'billing', label: 'Billing' },
    { value: 'feedback', label: 'Feedback' },
    { value: 'feature_request', label: 'Feature request' },
    { value: 'bug_report', label: 'Bug report' },
  ];
  const SEND_FAILED = 'Could not send your message.';
  const SENT_SWAP_MS = 320;

  let contactPurposesLoaded = false;
  let contactSentVisible = false;
  let bound = false;

  function el(id) {
    return document.getElementById(id);
  }

  // The first member holding something (not nothing, '', 0 or false), as
  // trimmed text.
  function firstText(item, keys) {
    for (const key of keys) {
      const v = item[key];
      if (v !== undefined && v !== null && v !== '' && v !== 0 && v !== false) return String(v).trim();
    }
    return '';
  }

  function purposeOptions(list) {
    const source = Array.isArray(list) && list.length > 0 ? list : CONTACT_PURPOSES;
    const options = [];
    for (const item of source) {
      if (!item || typeof item !== 'object') continue;
      const value = firstText(item, ['value', 'key', 'id']);
      if (!value) continue;
      options.push({ value, label: firstText(item, ['label', 'name']) || value });
    }
    return options.length > 0 ? options : CONTACT_PURPOSES.slice();
  }

  function fillPurposes(list) {
    const select = el('contact-purpose');
    if (!select) return;
    select.replaceChildren();
    for (const { value, label } of purposeOptions(list)) {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = label;
      select.appendChild(option);
    }
    select.selectedIndex = 0;
  }

  async function loadPurposes() {
    if (contactPurposesLoaded) return;
    contactPurposesLoaded = true;
    try {
      const reply = await window.hub.getContactPurposes();
      const list = reply && typeof reply === 'object' ? reply.purposes || reply.data || reply.items : null;
      fillPurposes(Array.isArray(list) ? list : null);
    } catch (error) {
      fillPurposes(null);
    }
  }

  function setStatus(message, tone) {
    const line = el('contact-status');
    if (!line) return;
    const text = message ? String(message) : '';
    line.textContent = text;
    line.className = 'contact-status' + (text && tone ? ' contact-status-' + tone : '');
  }

  function clearFields() {
    const title = el('contact-title');
    const message = el('contact-message');
    if (title) title.value = '';
    if (message) message.value = '';
    setStatus('');
  }

  function hideSentPanel() {
    contactSentVisible = false;
    const panel = el('contact-sent-panel');
    if (panel) {
      panel.classList.remove('is-entering');
      panel.classList.add('d-none');
    }
    const fields = el('contact-form-fields');
    if (fields) fields.classList.remove('is-hiding', 'is-hidden');
  }

  function showSentPanel(reply) {
    contactSentVisible = true;
    setStatus('');
    const emailed = !(reply && reply.email_sent === false);
    const copy = el('contact-sent-copy');
    if (copy) {
      copy.textContent = emailed
        ? 'We received your message and our team has been notified. We will get back to you soon.'
        : 'Your message was saved successfully. Email notification could not be sent, but our team can still see it in the hub.';
    }
    const parts = [];
    const id = reply ? reply.message_id : undefined;
    if (id !== undefined && id !== null && id !== '') parts.push('Reference #' + String(id));
    parts.push(emailed ? 'Confirmation sent to support' : 'Saved to Lumarion Hub');
    const meta = el('contact-sent-meta');
    if (meta) {
      meta.textContent = parts.join(' · ');
      meta.classList.toggle('d-none', parts.length === 0);
    }
    const fields = el('contact-form-fields');
    if (fields) fields.classList.add('is-hiding');
    setTimeout(() => {
      if (!contactSentVisible) return;
      if (fields) {
        fields.classList.add('is-hidden');
        fields.classList.remove('is-hiding');
      }
      const panel = el('contact-sent-panel');
      if (!panel) return;
      // A fresh copy of the check mark restarts its animations.
      const visual = panel.querySelector('.contact-sent-visual');
      if (visual) visual.replaceWith(visual.cloneNode(true));
      panel.classList.remove('d-none', 'is-entering');
      void panel.offsetWidth;
      panel.classList.add('is-entering');
      const again = el('contact-send-another-btn');
      if (again) again.focus({ preventScroll: true });
    }, SENT_SWAP_MS);
  }

  function value(id) {
    const node = el(id);
    return node ? String(node.value || '').trim() : '';
  }

  async function submitContact() {
    const button = el('contact-submit-btn');
    if (button && button.disabled) return;
    const purpose = value('contact-purpose');
    const title = value('contact-title');
    const message = value('contact-message');
    if (!purpose) return setStatus('Choose a purpose for your message.', 'warning');
    if (!title) return setStatus('Enter a brief title for your message.', 'warning');
    if (!message) return setStatus('Enter your message.', 'warning');
    if (button) {
      button.disabled = true;
      button.classList.add('is-sending');
    }
    setStatus('');
    try {
      const reply = await window.hub.submitContact({ purpose, title, message });
      if (!reply || reply.success !== true) {
        setStatus((reply && (reply.error || reply.message)) || SEND_FAILED, 'danger');
      } else {
        showSentPanel(reply);
      }
    } catch (error) {
      setStatus((error && error.message) || SEND_FAILED, 'danger');
    } finally {
      if (button) {
        button.disabled = false;
        button.classList.remove('is-sending');
      }
    }
  }

  function refreshContactState() {
    const card = el('contact-form-card');
    if (card) card.classList.remove('d-none');
    loadPurposes();
    if (!contactSentVisible) setStatus('');
  }

  function initContact() {
    fillPurposes(null);
    if (!bound) {
      bound = true;
      const on = (id, type, handler) => {
        const node = el(id);
        if (node) node.addEventListener(type, handler);
      };
      on('contact-submit-btn', 'click', () => {
        submitContact().catch((error) => console.error('Contact form failed:', error));
      });
      on('contact-send-another-btn', 'click', () => {
        hideSentPanel();
        clearFields();
        const title = el('contact-title');
        if (title) title.focus();
      });
      on('tab-contact-btn', 'shown.bs.tab', () => {
        hideSentPanel();
        clearFields();
        refreshContactState();
      });
    }
    refreshContactState();
  }

  window.Contact = { initContact, refreshContactState, CONTACT_PURPOSES, purposeOptions };
})();
