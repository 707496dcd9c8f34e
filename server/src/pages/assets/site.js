// The pages' one script. Everything works without it; with it the search page answers as
// the user types, and the share page's copy button appears.
'use strict';
(() => {
  const searchBox = document.querySelector('[data-search-box]');

  // "/" goes to the search box from anywhere but a field that takes text (a pill or the order
  // select takes none).
  const takesText = (element) => element.isContentEditable || element.tagName === 'TEXTAREA'
    || (element.tagName === 'INPUT' && !/^(radio|checkbox|button|submit|reset)$/.test(element.type));
  document.addEventListener('keydown', (event) => {
    if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey || !searchBox) return;
    if (takesText(event.target)) return;
    event.preventDefault();
    searchBox.focus();
    searchBox.select();
  });

  // The box's bound, in the service's bytes: a message before it is reached, and as it is.
  const limitNote = document.getElementById('key-limit');
  if (searchBox && limitNote) {
    const maxCharacters = searchBox.maxLength;
    const maxBytes = Number(searchBox.dataset.maxBytes);
    const tellLimit = () => {
      const left = maxCharacters - searchBox.value.length;
      const bytes = new TextEncoder().encode(searchBox.value.trim()).length;
      let note = '';
      if (bytes > maxBytes || left <= 0) note = `关键词最多 ${maxCharacters} 个字，后面的字没有输入。`;
      else if (left <= 10) note = `还能输入 ${left} 个字。`;
      if (limitNote.textContent !== note) limitNote.textContent = note;
    };
    searchBox.addEventListener('input', tellLimit);
    tellLimit();
  }

  // The share page's way back leads to the last search of this tab (the service sends no
  // referrer, so the search page leaves its address behind).
  const back = document.querySelector('[data-back]');
  const rememberSearch = () => sessionStorage.setItem('lastSearch', location.pathname + location.search);
  if (back) {
    const last = sessionStorage.getItem('lastSearch');
    if (last && last.startsWith('/?')) back.href = last;
  }

  const address = document.getElementById('share-address');
  const copyButton = document.getElementById('copy-address');
  const copyNote = document.getElementById('copy-note');
  if (address && copyButton) {
    address.value = new URL(address.value, location.href).href;
    copyButton.hidden = false;
    copyButton.addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(address.value);
        copyNote.textContent = '地址已复制。';
      } catch {
        address.select();
        copyNote.textContent = '无法自动复制：地址已选中，请按 Ctrl+C。';
      }
    });
  }

  const form = document.querySelector('form.search');
  const results = document.getElementById('results');
  const status = document.getElementById('result-status');
  if (!form || !results || !status) return;
  rememberSearch();

  let latest = 0;  // the number of the newest request: older answers are dropped
  let running = null;
  let typing = false;  // while typing, one history entry is kept up to date
  let arrowKey = false;  // the change under way comes from an arrow key on a pill or the select
  let stepping = false;  // arrow keys are moving through the pills or orders: one entry, kept up to date
  let composing = false;  // an input method holds text the user has not committed yet
  let timer = 0;
  const answerTime = 15000;  // past this a search counts as failed, with a retry

  const formAddress = () => '/?' + new URLSearchParams(new FormData(form)).toString();

  // The order select's value for an address, read as the service reads it: sort=relevance,
  // size or size-desc (size with desc=t is largest first), and an address older than the
  // relevance order, with desc alone, in its size order.
  const orderOf = (params) => {
    const sort = params.get('sort') || '';
    const largestFirst = params.get('desc') === 't';
    if (sort === 'size' || (sort === '' && params.has('desc'))) return largestFirst ? 'size-desc' : 'size';
    return sort === 'size-desc' ? sort : 'relevance';
  };

  // The form as the address says, after Back or Forward or a link.
  const fillForm = (url) => {
    const params = new URL(url, location.href).searchParams;
    searchBox.value = params.get('key') || '';
    const type = params.get('in') || '';
    for (const radio of form.elements.in) radio.checked = radio.value === type;
    form.elements.sort.value = orderOf(params);
  };

  // A search that failed leaves the page as it was (box, rows, address) and says so in the
  // status line, with a way to try again.
  const showFailure = (url, message) => {
    const retry = document.createElement('button');
    retry.type = 'button';
    retry.className = 'retry';
    retry.textContent = '重试';
    retry.addEventListener('click', () => show(url, 'none', false));
    const text = document.createElement('span');
    text.className = 'failure';
    text.textContent = message;
    status.replaceChildren(text, ' ', retry);
  };

  const failureMessage = (answer, page) => {
    if (!answer) return '无法连接到搜索服务：请检查网络，或稍后重试。结果仍是上一次搜索的。';
    if (answer === 'late') return '搜索服务这次没有及时回答：请稍后重试。结果仍是上一次搜索的。';
    const reason = page && page.querySelector('main h1');
    return `搜索没有完成（${reason ? reason.textContent : answer.status}）：请稍后重试。结果仍是上一次搜索的。`;
  };

  // The address changes as the search leaves, so that the address and the box always agree,
  // whether the answer comes or not.
  const show = async (url, how, focusResults) => {
    const number = ++latest;
    if (running) running.abort();
    const controller = new AbortController();
    running = controller;
    if (how === 'push' && url !== location.pathname + location.search) history.pushState(null, '', url);
    else if (how === 'replace') history.replaceState(null, '', url);
    results.setAttribute('aria-busy', 'true');
    let late = false;
    const deadline = setTimeout(() => { late = true; controller.abort(); }, answerTime);
    let answer = null;
    let page = null;
    try {
      answer = await fetch(url, {signal: controller.signal, headers: {Accept: 'text/html'}});
      const type = answer.headers.get('Content-Type') || '';
      if (type.startsWith('text/html')) page = new DOMParser().parseFromString(await answer.text(), 'text/html');
    } catch (error) {
      if (error.name === 'AbortError' && !late) return;  // a newer search took its place
      answer = late ? 'late' : null;
    } finally {
      clearTimeout(deadline);
    }
    if (number !== latest) return;
    results.removeAttribute('aria-busy');
    const fresh = page && page.getElementById('results');
    const freshStatus = page && page.getElementById('result-status');
    if (!fresh || !freshStatus) return showFailure(url, failureMessage(answer, page));
    results.replaceChildren(...fresh.childNodes);
    status.replaceChildren(...freshStatus.childNodes);
    document.title = page.title;
    rememberSearch();
    if (focusResults) document.getElementById('main').focus();
  };

  let typedSearch = '';  // the address the last typing searched
  const searchNow = () => {
    clearTimeout(timer);
    typedSearch = formAddress();
    show(typedSearch, typing ? 'replace' : 'push', false);
    typing = true;
  };
  const searchSoon = () => {
    clearTimeout(timer);
    timer = setTimeout(searchNow, 250);
  };

  // Text an input method is still composing (pinyin on its way to 三体) is not searched; the
  // committed text is, at once: a commit is a choice made, not a key on the way.
  searchBox.addEventListener('compositionstart', () => {
    composing = true;
    clearTimeout(timer);
  });
  searchBox.addEventListener('compositionend', () => {
    composing = false;
    searchNow();
  });
  // Some browsers follow a commit with an input event of the same text: searched already.
  searchBox.addEventListener('input', (event) => {
    if (composing || event.isComposing) return;
    if (typing && formAddress() === typedSearch) return clearTimeout(timer);
    searchSoon();
  });
  searchBox.addEventListener('blur', () => { typing = false; });
  form.addEventListener('keydown', (event) => {
    const target = event.target;
    arrowKey = /^Arrow/.test(event.key) && (target.type === 'radio' || target.tagName === 'SELECT');
    if (!arrowKey) stepping = false;
  });
  form.addEventListener('pointerdown', () => { arrowKey = stepping = false; });
  form.addEventListener('change', (event) => {
    if (event.target === searchBox) return;
    typing = false;
    // The first step is a search of its own; the steps after it replace it.
    show(formAddress(), arrowKey && stepping ? 'replace' : 'push', false);
    stepping = arrowKey;
    arrowKey = false;
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    clearTimeout(timer);
    typing = false;
    show(formAddress(), 'push', false);
  });
  results.addEventListener('click', (event) => {
    const link = event.target.closest('a[data-nav]');
    if (!link || event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0) return;
    event.preventDefault();
    typing = false;
    const url = link.getAttribute('href');
    fillForm(url);
    show(url, 'push', true);
  });
  window.addEventListener('popstate', () => {
    clearTimeout(timer);
    typing = false;
    fillForm(location.href);
    show(location.pathname + location.search, 'none', false);
  });
})();
