// The audience page: the state loop, the question form, the poll, the live cards and the quiz.
// Every value from the server goes in as text (textContent, value or attributes that cannot run
// code); the page never parses markup at run time.
(function () {
  'use strict';

  var TEXTS = {
    live: ['Ao vivo', 'Live', 'En vivo'],
    offline: ['Sem conexão', 'Offline', 'Sin conexión'],
    foot: ['Suas mensagens vão direto para o apresentador.', 'Your messages go straight to the presenter.', 'Tus mensajes van directo al presentador.'],
    qKicker: ['Pergunte', 'Ask', 'Pregunta'],
    qTitle: ['Faça uma pergunta', 'Ask a question', 'Haz una pregunta'],
    qPlaceholder: ['Escreva sua pergunta…', 'Type your question…', 'Escribe tu pregunta…'],
    name: ['Seu nome (opcional)', 'Your name (optional)', 'Tu nombre (opcional)'],
    send: ['Enviar pergunta', 'Send question', 'Enviar pregunta'],
    sending: ['Enviando…', 'Sending…', 'Enviando…'],
    sent: ['Pergunta enviada! Obrigado 💜', 'Question sent! Thank you 💜', '¡Pregunta enviada! Gracias 💜'],
    rate: ['Aguarde alguns segundos antes de enviar outra.', 'Please wait a few seconds before sending another.', 'Espera unos segundos antes de enviar otra.'],
    error: ['Não foi possível enviar. Tente de novo.', "Couldn't send. Please try again.", 'No se pudo enviar. Inténtalo de nuevo.'],
    offlineMsg: ['Sem conexão com o apresentador.', "Can't reach the presenter.", 'Sin conexión con el presentador.'],
    long: ['A pergunta está longa demais.', 'The question is too long.', 'La pregunta es demasiado larga.'],
    pollKicker: ['Votação ao vivo', 'Live poll', 'Votación en vivo'],
    voted: ['Voto registrado. Obrigado!', 'Vote counted. Thank you!', 'Voto registrado. ¡Gracias!'],
    votes1: ['1 voto', '1 vote', '1 voto'],
    votesN: ['{n} votos', '{n} votes', '{n} votos'],
    closed: ['Esta votação já terminou.', 'This poll has ended.', 'Esta votación ya terminó.'],
    slidesKicker: ['Slides ao vivo', 'Live slides', 'Diapositivas en vivo'],
    waitSlide: ['Aguardando o slide…', 'Waiting for the slide…', 'Esperando la diapositiva…'],
    download: ['Baixar slides (PDF)', 'Download slides (PDF)', 'Descargar diapositivas (PDF)'],
    slideOf: ['{n} / {t}', '{n} / {t}', '{n} / {t}'],
    slideN: ['Slide {n}', 'Slide {n}', 'Diapositiva {n}'],
    quiz: ['Quiz', 'Quiz', 'Quiz'],
    nickPh: ['Seu apelido', 'Your nickname', 'Tu apodo'],
    join: ['Entrar no quiz', 'Join the quiz', 'Entrar al quiz'],
    joining: ['Entrando…', 'Joining…', 'Entrando…'],
    rename: ['Trocar apelido', 'Change nickname', 'Cambiar apodo'],
    waitFirst: ['Aguarde a primeira pergunta…', 'Waiting for the first question…', 'Espera la primera pregunta…'],
    hi: ['Olá, {name}!', 'Hi, {name}!', '¡Hola, {name}!'],
    players1: ['1 jogador na sala', '1 player in the room', '1 jugador en la sala'],
    playersN: ['{n} jogadores na sala', '{n} players in the room', '{n} jugadores en la sala'],
    qOf: ['Pergunta {i} de {n}', 'Question {i} of {n}', 'Pregunta {i} de {n}'],
    sentAns: ['Resposta enviada', 'Answer sent', 'Respuesta enviada'],
    timeUp: ['Tempo esgotado!', "Time's up!", '¡Se acabó el tiempo!'],
    tapAns: ['Toque na sua resposta', 'Tap your answer', 'Toca tu respuesta'],
    right: ['Acertou!', 'Correct!', '¡Correcto!'],
    wrong: ['Errou', 'Wrong', 'Incorrecto'],
    none: ['Sem resposta', 'No answer', 'Sin respuesta'],
    plus: ['+{n} pontos', '+{n} points', '+{n} puntos'],
    rightWas: ['A resposta certa está marcada com ✓', 'The right answer is marked ✓', 'La respuesta correcta está marcada con ✓'],
    yours: ['sua', 'yours', 'tuya'],
    standing: ['Você está em <b>{r}</b> · {s} pontos', "You're <b>{r}</b> · {s} points", 'Estás en el puesto <b>{r}</b> · {s} puntos'],
    top5: ['Top 5', 'Top 5', 'Top 5'],
    podium: ['Pódio', 'Podium', 'Podio'],
    podiumMe: ['Você ficou em <b>{r}</b> com {s} pontos', 'You finished <b>{r}</b> with {s} points', 'Terminaste en el puesto <b>{r}</b> con {s} puntos'],
    pts: ['{n} pts', '{n} pts', '{n} pts'],
    joinFirst: ['Entre com um apelido para responder.', 'Join with a nickname to answer.', 'Entra con un apodo para responder.'],
    late: ['Tempo esgotado.', "Time's up.", 'Se acabó el tiempo.'],
    capKicker: ['Legendas ao vivo', 'Live captions', 'Subtítulos en vivo'],
    original: ['Original', 'Original', 'Original'],
    trWait: ['Traduzindo…', 'Translating…', 'Traduciendo…'],
    trNo: ['Tradução para {l} indisponível agora — mostrando o original.', "Translation to {l} isn't available right now — showing the original.", 'La traducción al {l} no está disponible ahora — mostrando el original.'],
    suggest: ['Ver em {l}', 'See in {l}', 'Ver en {l}'],
    idle: ['Aguardando o apresentador falar…', 'Waiting for the presenter to speak…', 'Esperando a que hable el presentador…'],
    react: ['Calma! Muitas reações seguidas.', 'Easy! Too many reactions in a row.', '¡Calma! Demasiadas reacciones seguidas.']
  };
  var LANG_INDEX = { pt: 0, en: 1, es: 2 };

  var LANGUAGES = [
    ['pt', 'Português'], ['en', 'English'], ['es', 'Español'], ['fr', 'Français'], ['de', 'Deutsch'],
    ['it', 'Italiano'], ['ja', '日本語'], ['ko', '한국어'], ['zh-Hans', '中文（简体）'], ['ru', 'Русский'],
    ['ar', 'العربية'], ['hi', 'हिन्दी'], ['nl', 'Nederlands'], ['tr', 'Türkçe'], ['pl', 'Polski'], ['uk', 'Українська']
  ];
  var REACTIONS = ['👏', '😂', '🔥', '❤️', '🤯', '👍'];
  var OPTION_COLOURS = ['#5A3DF5', '#FF5479', '#FFC733', '#21C7B0'];
  var OPTION_SHAPES = [
    'M12 3 22 20H2z',
    'M12 2 22 12 12 22 2 12z',
    'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20z',
    'M7 3h10a4 4 0 0 1 4 4v10a4 4 0 0 1-4 4H7a4 4 0 0 1-4-4V7a4 4 0 0 1 4-4z'
  ];
  var SVG_NS = 'http://www.w3.org/2000/svg';

  var TOAST_MS = 2800;
  var REACTION_WINDOW_MS = 2000;
  var REACTION_LIMIT = 6;
  var TRANSLATION_WAIT_MS = 10000;
  var RING_LENGTH = 2 * Math.PI * 27;

  function $(id) { return document.getElementById(id); }

  // ---- storage: every access may throw (private modes, blocked storage) ----
  function storageGet(key) {
    try {
      var storage = window.localStorage;
      var value = storage ? storage.getItem(key) : null;
      return typeof value === 'string' ? value : null;
    } catch (e) {
      return null;
    }
  }
  function storageSet(key, value) {
    try {
      var storage = window.localStorage;
      if (storage) storage.setItem(key, value);
    } catch (e) { /* ignored: the page works without storage */ }
  }

  // ---- language and texts ----
  function pageLanguage() {
    var nav = window.navigator || {};
    var first = (nav.languages && nav.languages.length ? nav.languages[0] : '') || nav.language || 'en';
    first = String(first).toLowerCase();
    if (first.indexOf('pt') === 0) return 'pt';
    if (first.indexOf('es') === 0) return 'es';
    return 'en';
  }
  var lang = pageLanguage();
  var numberFormat;
  try { numberFormat = new Intl.NumberFormat(lang); } catch (e) { numberFormat = null; }
  function num(n) {
    var value = Number(n) || 0;
    return numberFormat ? numberFormat.format(value) : String(value);
  }
  function t(key, values) {
    var row = TEXTS[key];
    var text = row ? row[LANG_INDEX[lang]] : '';
    return fill(text, values);
  }
  function fill(text, values) {
    return text.replace(/\{(\w+)\}/g, function (_, name) {
      var value = values && values[name];
      return value === undefined || value === null ? '' : String(value);
    });
  }
  // A table text holding "<b>{r}</b>" becomes text nodes around one bold element; the table's own
  // markup is never parsed.
  function setBoldText(element, key, values) {
    var row = TEXTS[key];
    var parts = row[LANG_INDEX[lang]].split('<b>{r}</b>');
    element.textContent = '';
    element.appendChild(document.createTextNode(fill(parts[0], values)));
    var bold = document.createElement('b');
    bold.textContent = values.r === undefined ? '' : String(values.r);
    element.appendChild(bold);
    element.appendChild(document.createTextNode(fill(parts.slice(1).join(''), values)));
  }
  function ordinal(n) {
    if (lang === 'es') return n + '.º';
    if (lang === 'pt') return n + 'º';
    var tens = n % 100;
    if (tens >= 11 && tens <= 13) return n + 'th';
    return n + (['th', 'st', 'nd', 'rd'][n % 10] || 'th');
  }
  // At most `limit` UTF-16 units, one fewer when the cut would split a surrogate pair.
  function cutUnits(text, limit) {
    if (text.length <= limit) return text;
    var end = limit;
    var last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    return text.slice(0, end);
  }
  function codePoints(text) { return Array.from(text).length; }
  function baseOf(code) { return String(code || '').toLowerCase().split(/[-_]/)[0]; }
  function languageName(code) {
    for (var i = 0; i < LANGUAGES.length; i++) if (LANGUAGES[i][0] === code) return LANGUAGES[i][1];
    return code;
  }
  function isObject(value) { return value !== null && typeof value === 'object' && !Array.isArray(value); }

  // ---- visitor id ----
  function makeVisitorID() {
    try {
      if (window.crypto && window.crypto.getRandomValues) {
        var bytes = new Uint8Array(16);
        window.crypto.getRandomValues(bytes);
        var hex = '';
        for (var i = 0; i < bytes.length; i++) hex += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
        return hex;
      }
    } catch (e) { /* fall through */ }
    return Date.now().toString(36) + Math.random().toString(36).slice(2);
  }
  var voter = storageGet('bc.voter');
  if (!voter) {
    voter = makeVisitorID();
    storageSet('bc.voter', voter);
  }

  // ---- requests ----
  // Resolves with {status, body} (body {} when unreadable); rejects only on a network failure.
  function request(method, url, body) {
    var init = { method: method, cache: 'no-store' };
    if (body !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    return fetch(url, init).then(function (response) {
      return response.text().then(function (text) {
        var parsed = {};
        try {
          var value = JSON.parse(text);
          if (isObject(value)) parsed = value;
        } catch (e) { /* an unreadable answer counts as empty */ }
        return { status: response.status, body: parsed };
      }, function () { return { status: response.status, body: {} }; });
    });
  }
  function ok(answer) { return answer.status === 200 && answer.body.ok === true; }

  function vibrate(pattern) {
    try { if (navigator.vibrate) navigator.vibrate(pattern); } catch (e) { /* not available */ }
  }
  var reducedMotion = false;
  try { reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)').matches; } catch (e) { reducedMotion = false; }

  function appear(element) {
    element.classList.remove('appear');
    void element.offsetWidth;
    element.classList.add('appear');
  }
  function show(element, visible) {
    var wasHidden = element.hidden;
    element.hidden = !visible;
    if (visible && wasHidden) appear(element);
    return visible && wasHidden;
  }

  // ---- toast ----
  var toastTimer = null;
  function toast(key, kind, values) {
    var element = $('toast');
    element.textContent = t(key, values);
    element.className = 'toast ' + (kind === 'ok' ? 'ok' : 'error');
    element.hidden = false;
    appear(element);
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { element.hidden = true; }, TOAST_MS);
  }

  // ---- state loop ----
  var loopTimer = null;
  var failures = 0;
  var fastPolling = false;

  function setOnline(online) {
    $('pill').classList.toggle('offline', !online);
    $('pillText').textContent = t(online ? 'live' : 'offline');
  }
  function scheduleNext() {
    clearTimeout(loopTimer);
    var delay = document.hidden ? 6000 : fastPolling ? 1000 : 2000;
    loopTimer = setTimeout(runState, delay);
  }
  function runState() {
    clearTimeout(loopTimer);
    loopTimer = null;
    var url = '/state?v=' + encodeURIComponent(voter);
    var wanted = wantedLanguage();
    if (wanted) url += '&lang=' + encodeURIComponent(wanted);
    return request('GET', url).then(function (answer) {
      if (answer.status !== 200) return;
      failures = 0;
      setOnline(true);
      render(answer.body);
    }, function () {
      failures += 1;
      if (failures >= 2) setOnline(false);
    }).then(scheduleNext, scheduleNext);
  }
  function render(doc) {
    renderPoll(isObject(doc.poll) ? doc.poll : null, doc.voted === true);
    renderSlides(isObject(doc.slides) ? doc.slides : null);
    renderReactions(doc.reactions === true);
    renderCaptions(isObject(doc.captions) ? doc.captions : null);
    renderQuiz(isObject(doc.quiz) ? doc.quiz : null);
    fastPolling = isObject(doc.quiz) || isObject(doc.captions) || (isObject(doc.slides) && doc.slides.on === true);
  }
  document.addEventListener('visibilitychange', function () {
    if (!document.hidden) runState();
  });

  // ---- question form ----
  var sendingQuestion = false;
  function updateCounter() {
    var text = $('question').value;
    var n = codePoints(text);
    var counter = $('counter');
    counter.textContent = n + '/280';
    counter.classList.toggle('warn', n > 250 && n <= 280);
    counter.classList.toggle('over', n > 280);
    $('sendBtn').disabled = sendingQuestion || text.trim() === '' || n > 280;
  }
  function sendQuestion() {
    var text = $('question').value.trim();
    if (sendingQuestion || text === '' || codePoints(text) > 280) return;
    var author = cutUnits($('author').value.trim(), 40);
    storageSet('bc.name', author);
    sendingQuestion = true;
    $('sendBtn').textContent = t('sending');
    updateCounter();
    request('POST', '/question', { text: text, author: author }).then(function (answer) {
      if (ok(answer)) {
        $('question').value = '';
        toast('sent', 'ok');
      } else if (answer.status === 429) {
        toast('rate', 'error');
      } else if (answer.body.error === 'long') {
        toast('long', 'error');
      } else {
        toast('error', 'error');
      }
    }, function () {
      toast('offlineMsg', 'error');
    }).then(function () {
      sendingQuestion = false;
      $('sendBtn').textContent = t('send');
      updateCounter();
    });
  }

  // ---- poll card ----
  var poll = null;
  var voted = false;
  var voting = false;

  function renderPoll(value, votedNow) {
    var card = $('pollCard');
    if (!value) {
      poll = null;
      card.hidden = true;
      return;
    }
    var options = Array.isArray(value.options) ? value.options.map(String) : [];
    var votes = options.map(function (_, i) { return Array.isArray(value.votes) ? Number(value.votes[i]) || 0 : 0; });
    var fresh = !poll || poll.id !== value.id;
    poll = { id: value.id, question: String(value.question || ''), options: options, votes: votes };
    if (fresh) {
      voted = false;
      $('pollQuestion').textContent = poll.question;
      var buttons = $('pollOptions');
      var rows = $('pollRows');
      buttons.textContent = '';
      rows.textContent = '';
      options.forEach(function (option, i) {
        var button = $('tplOption').content.firstElementChild.cloneNode(true);
        button.textContent = option;
        button.addEventListener('click', function () { vote(i); });
        buttons.appendChild(button);
        var row = $('tplResult').content.firstElementChild.cloneNode(true);
        row.querySelector('.resText').textContent = option;
        rows.appendChild(row);
      });
      card.hidden = false;
      appear(card);
    }
    if (votedNow) voted = true;
    showPollResults();
  }
  function showPollResults() {
    $('pollOptions').hidden = voted;
    $('pollResults').hidden = !voted;
    var total = poll.votes.reduce(function (a, b) { return a + b; }, 0);
    var best = Math.max.apply(null, [0].concat(poll.votes));
    var rows = $('pollRows').children;
    poll.votes.forEach(function (count, i) {
      var row = rows[i];
      if (!row) return;
      var exact = total > 0 ? (count * 100) / total : 0;
      row.querySelector('.resNum').textContent = Math.round(exact) + '% · ' + num(count);
      row.querySelector('.fill').style.width = exact + '%';
      row.classList.toggle('leading', best > 0 && count === best);
    });
    $('pollTotal').textContent = total === 1 ? t('votes1') : t('votesN', { n: num(total) });
  }
  function setPollButtonsDisabled(disabled) {
    Array.prototype.forEach.call($('pollOptions').children, function (button) { button.disabled = disabled; });
  }
  function vote(index) {
    if (!poll || voting || voted) return;
    voting = true;
    setPollButtonsDisabled(true);
    var pollID = poll.id;
    request('POST', '/vote', { voter: voter, poll: pollID, option: index }).then(function (answer) {
      if (ok(answer)) {
        if (poll && poll.id === pollID) {
          if (answer.body.already !== true) poll.votes[index] += 1;
          voted = true;
          showPollResults();
        }
        runState();
      } else if (answer.status === 409) {
        toast('closed', 'error');
        runState();
      } else {
        toast('error', 'error');
      }
    }, function () {
      toast('offlineMsg', 'error');
    }).then(function () {
      voting = false;
      setPollButtonsDisabled(false);
    });
  }

  // ---- slides card ----
  var slideShown = 0;     // the version of the picture shown
  var slideLoading = 0;   // the version on its way, 0 when none is
  var slideFront = null;  // the image shown
  var slideLoaded = false;

  function renderSlides(value) {
    var card = $('slidesCard');
    if (!value) {
      card.hidden = true;
      return;
    }
    show(card, true);
    var on = value.on === true;
    var version = Number(value.v) || 0;
    var n = Number(value.n) || 0;
    var total = Number(value.total) || 0;
    $('slideStage').hidden = !on;
    $('slideBar').hidden = !on;
    if (on && version !== 0 && version !== slideShown && version !== slideLoading) loadSlide(version);
    $('slideWait').hidden = !(on && (version === 0 || !slideLoaded));
    $('slideText').textContent = n > 0 ? (total > 0 ? t('slideOf', { n: n, t: total }) : t('slideN', { n: n })) : t('live');
    var progress = $('slideProgress');
    progress.parentElement.hidden = !(n > 0 && total > 0);
    progress.style.width = n > 0 && total > 0 ? Math.min(100, (n * 100) / total) + '%' : '0';
    var download = value.download === true;
    show($('download'), download);
    var name = typeof value.name === 'string' ? value.name : '';
    $('deckName').textContent = name;
    $('deckName').hidden = !(!on && download && name !== '');
  }
  // A version counts as shown only once its picture has loaded: a load that fails leaves it
  // wanted, so the next state asks for it again.
  function loadSlide(version) {
    slideLoading = version;
    var back = slideFront === $('slideA') ? $('slideB') : $('slideA');
    back.onload = function () {
      if (slideLoading !== version) return;
      slideLoading = 0;
      slideShown = version;
      back.classList.add('shown');
      if (slideFront) slideFront.classList.remove('shown');
      slideFront = back;
      slideLoaded = true;
      $('slideWait').hidden = true;
    };
    back.onerror = function () {
      if (slideLoading === version) slideLoading = 0;
    };
    back.src = '/slide.jpg?v=' + encodeURIComponent(String(version));
  }
  function openViewer() {
    if (!slideLoaded || !slideFront) return;
    $('viewerImg').src = slideFront.src;
    $('viewer').hidden = false;
  }

  // ---- reaction bar ----
  var reactionTaps = [];
  function renderReactions(on) {
    show($('reactBar'), on);
    document.body.classList.toggle('reacting', on);
  }
  function react(index, button) {
    var now = Date.now();
    reactionTaps = reactionTaps.filter(function (at) { return now - at < REACTION_WINDOW_MS; });
    if (reactionTaps.length >= REACTION_LIMIT) {
      button.classList.remove('shake');
      void button.offsetWidth;
      button.classList.add('shake');
      setTimeout(function () { button.classList.remove('shake'); }, 300);
      return;
    }
    reactionTaps.push(now);
    vibrate(8);
    flyEmoji(index, button);
    request('POST', '/react', { v: voter, r: index }).then(function (answer) {
      if (answer.status === 429) toast('react', 'error');
    }, function () { /* ignored */ });
  }
  function flyEmoji(index, button) {
    var rect = button.getBoundingClientRect();
    var fly = document.createElement('span');
    fly.className = 'fly';
    fly.textContent = REACTIONS[index];
    fly.style.left = rect.left + rect.width / 2 - 15 + 'px';
    fly.style.top = rect.top - 10 + 'px';
    fly.style.setProperty('--dx', Math.round(Math.random() * 60 - 30) + 'px');
    document.body.appendChild(fly);
    setTimeout(function () { fly.remove(); }, 1400);
  }

  // ---- captions card ----
  var captionLanguage = storageGet('bc.capLang') || '';
  var captionChosenAt = 0;
  var captionSource = '';

  function wantedLanguage() {
    if (!captionLanguage) return '';
    if (captionSource && baseOf(captionLanguage) === baseOf(captionSource)) return '';
    return captionLanguage;
  }
  function chooseLanguage(code) {
    captionLanguage = code;
    captionChosenAt = Date.now();
    storageSet('bc.capLang', code);
    $('capLang').value = code;
    runState();
  }
  function suggestedLanguage() {
    if (captionLanguage || !captionSource) return null;
    var nav = window.navigator || {};
    var browser = baseOf((nav.languages && nav.languages[0]) || nav.language || '');
    if (!browser || browser === baseOf(captionSource)) return null;
    for (var i = 0; i < LANGUAGES.length; i++) if (baseOf(LANGUAGES[i][0]) === browser) return LANGUAGES[i][0];
    return null;
  }
  function renderCaptions(value) {
    var card = $('captionsCard');
    if (!value) {
      card.hidden = true;
      return;
    }
    show(card, true);
    if (typeof value.src === 'string' && value.src !== '') captionSource = value.src;
    var text = typeof value.text === 'string' ? value.text : '';
    var wanted = wantedLanguage();
    var main = $('capMain');
    var second = $('capSecond');
    var note = $('capNote');
    second.hidden = true;
    note.hidden = true;
    var shown = text;
    if (wanted) {
      if (typeof value.tr === 'string') {
        shown = value.tr;
        second.textContent = text;
        second.hidden = text === '';
      } else {
        var gaveUp = value.unavailable === true || Date.now() - captionChosenAt > TRANSLATION_WAIT_MS;
        note.textContent = t(gaveUp ? 'trNo' : 'trWait', { l: languageName(wanted) });
        note.hidden = false;
      }
    }
    main.classList.toggle('idle', shown === '');
    main.textContent = shown === '' ? t('idle') : shown;
    var suggestion = suggestedLanguage();
    var chip = $('suggest');
    chip.hidden = !suggestion;
    if (suggestion) {
      chip.textContent = '🌐 ' + t('suggest', { l: languageName(suggestion) });
      chip.dataset.code = suggestion;
    }
  }

  // ---- quiz card ----
  // `ask`: the question on show, one record per ask of the server (see renderQuestion), with
  // its deadline, the own answer and whether that answer is on its way.
  var quiz = {
    round: null, ask: null, view: null, joinTried: false, renaming: false, celebrated: false,
    me: null, ticking: false, revealedKey: null, joining: false
  };
  // How far the server's deadline may stray from the page's before the page follows it.
  var DEADLINE_SLACK_MS = 700;
  var VIEWS = { join: 'quizJoin', lobby: 'quizLobby', question: 'quizQuestion', reveal: 'quizReveal', podium: 'quizPodium' };

  function showView(name) {
    if (quiz.view === name) return;
    quiz.view = name;
    Object.keys(VIEWS).forEach(function (key) { $(VIEWS[key]).hidden = key !== name; });
    appear($(VIEWS[name]));
  }
  function renderQuiz(value) {
    var card = $('quizCard');
    if (!value) {
      card.hidden = true;
      quiz.view = null;
      quiz.ask = null;
      quiz.joinTried = false;
      quiz.ticking = false;
      return;
    }
    show(card, true);
    if (value.round !== quiz.round) {
      quiz.round = value.round;
      quiz.joinTried = false;
      quiz.celebrated = false;
    }
    $('quizTitle').textContent = typeof value.title === 'string' && value.title !== '' ? value.title : t('quiz');
    quiz.me = isObject(value.me) ? value.me : null;
    if (!quiz.me || quiz.renaming) {
      showView('join');
      quiz.ticking = false;
      var stored = storageGet('bc.nick');
      if (!quiz.me && stored && !quiz.joinTried && !quiz.renaming) {
        quiz.joinTried = true;
        join(stored);
      }
      return;
    }
    var phase = value.phase;
    var q = isObject(value.q) ? value.q : null;
    if (phase === 'question' && q) renderQuestion(value, q);
    else if (phase === 'reveal' && q) renderReveal(value, q);
    else if (phase === 'podium') renderPodium(value);
    else renderLobby(value);
  }
  function renderLobby(value) {
    quiz.ticking = false;
    showView('lobby');
    $('lobbyHi').textContent = t('hi', { name: quiz.me.name });
    var players = Number(value.players) || 0;
    $('lobbyPlayers').textContent = players === 1 ? t('players1') : t('playersN', { n: num(players) });
  }
  function questionHeader(q) { return t('qOf', { i: num(q.index), n: num(q.count) }); }
  function optionList(q) { return Array.isArray(q.options) ? q.options.map(String) : []; }
  function setShape(svg, index) {
    var path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', OPTION_SHAPES[index % 4]);
    svg.appendChild(path);
  }
  // The server counts its asks ("askCount"), also an ask under an id it asked before, which
  // empties its answers and restarts its clock: the page takes a new count, and only a new
  // count (or id), for a new question, whatever its time.
  function askKey(q) {
    return JSON.stringify([String(q.id), typeof q.askCount === 'number' ? q.askCount : null]);
  }
  function renderQuestion(value, q) {
    var serverAnswer = typeof value.answer === 'number' ? value.answer : null;
    var serverDeadline = Date.now() + (Number(q.remaining) || 0);
    var key = askKey(q);
    var ask = quiz.ask;
    if (!ask || ask.key !== key) {
      ask = quiz.ask = { key: key, id: q.id, question: q, deadline: serverDeadline, answer: serverAnswer, sending: false };
      showView('question');
      $('qIndex').textContent = questionHeader(q);
      $('qText').textContent = String(q.text || '');
      var grid = $('qOptions');
      grid.textContent = '';
      optionList(q).forEach(function (option, i) {
        var button = $('tplQuizOption').content.firstElementChild.cloneNode(true);
        button.classList.add('c' + (i % 4));
        setShape(button.querySelector('.shape'), i);
        button.querySelector('.qoptText').textContent = option;
        button.addEventListener('click', function () { answer(i); });
        grid.appendChild(button);
      });
      setQuizStatus('tapAns', false);
      if (ask.answer !== null) {
        markAnswer(ask.answer);
        setQuizStatus('sentAns', false);
      }
      startTicking();
      return;
    }
    showView('question');
    if (Math.abs(serverDeadline - ask.deadline) > DEADLINE_SLACK_MS) ask.deadline = serverDeadline;
    // The server keeps the first answer of an ask until the next ask. A state without one may
    // have been made before the visitor's answer reached the server (and arrive after it), so
    // it never takes the page's answer away; one with an answer is adopted when the page has none.
    if (ask.answer === null && !ask.sending && serverAnswer !== null) {
      ask.answer = serverAnswer;
      markAnswer(serverAnswer);
      setQuizStatus('sentAns', false);
    }
    if (!quiz.ticking && ask.answer === null && ask.deadline > Date.now()) startTicking();
  }
  function setQuizStatus(key, dots) {
    var status = $('qStatus');
    status.textContent = t(key);
    if (dots) status.appendChild($('tplDots').content.firstElementChild.cloneNode(true));
  }
  function quizButtons() { return Array.prototype.slice.call($('qOptions').children); }
  function lockOptions() { quizButtons().forEach(function (button) { button.disabled = true; }); }
  function unlockOptions() {
    quizButtons().forEach(function (button) {
      button.disabled = false;
      button.classList.remove('chosen', 'dim');
    });
  }
  // An answer that did not count frees the options again, but only while time is left.
  function answerLost(ask, statusKey) {
    if (Date.now() < ask.deadline) {
      if (statusKey) setQuizStatus(statusKey, false);
      unlockOptions();
      return;
    }
    quizButtons().forEach(function (button) {
      button.disabled = true;
      button.classList.remove('chosen', 'dim');
    });
    setQuizStatus(statusKey === 'joinFirst' ? 'joinFirst' : 'timeUp', false);
  }
  function markAnswer(index) {
    quizButtons().forEach(function (button, i) {
      button.disabled = true;
      button.classList.toggle('chosen', i === index);
      button.classList.toggle('dim', i !== index);
    });
  }
  function startTicking() {
    if (quiz.ticking) return;
    quiz.ticking = true;
    requestAnimationFrame(tick);
  }
  function tick() {
    var ask = quiz.ask;
    if (!quiz.ticking || quiz.view !== 'question' || !ask) {
      quiz.ticking = false;
      return;
    }
    var left = Math.max(0, ask.deadline - Date.now());
    var seconds = Number(ask.question.seconds) || 20;
    $('ringNum').textContent = String(Math.ceil(left / 1000));
    $('ringArc').style.strokeDashoffset = String(RING_LENGTH * (1 - Math.min(1, left / (seconds * 1000))));
    $('ringArc').parentElement.parentElement.classList.toggle('low', left <= 5000);
    if (left <= 0) {
      if (ask.answer === null) {
        lockOptions();
        setQuizStatus('timeUp', false);
      }
      quiz.ticking = false;
      return;
    }
    requestAnimationFrame(tick);
  }
  function answer(index) {
    // The answer belongs to the ask it was given for: what becomes of it touches that ask only,
    // never one asked after it while it was on its way.
    var ask = quiz.ask;
    if (!ask || ask.sending || ask.answer !== null || Date.now() > ask.deadline + 400) return;
    ask.answer = index;
    ask.sending = true;
    markAnswer(index);
    vibrate(12);
    setQuizStatus('sentAns', true);
    request('POST', '/quiz/answer', { v: voter, q: ask.id, option: index }).then(function (result) {
      if (ok(result)) return;
      ask.answer = null;
      if (ask !== quiz.ask) return;
      var error = result.body.error;
      if (error === 'late' || error === 'closed') setQuizStatus('late', false);
      else answerLost(ask, error === 'join' ? 'joinFirst' : 'error');
    }, function () {
      ask.answer = null;
      if (ask !== quiz.ask) return;
      toast('offlineMsg', 'error');
      answerLost(ask, null);
    }).then(function () {
      ask.sending = false;
    });
  }
  function renderReveal(value, q) {
    quiz.ticking = false;
    var key = askKey(q);
    var changed = quiz.view !== 'reveal' || quiz.revealedKey !== key;
    showView('reveal');
    if (!changed) return;
    quiz.revealedKey = key;
    var correct = Number(value.correct);
    var mine = typeof value.answer === 'number' ? value.answer : null;
    var right = mine !== null && mine === correct;
    $('rIndex').textContent = questionHeader(q);
    var mark = $('rMark');
    mark.className = 'mark' + (mine === null ? '' : right ? ' right' : ' wrong');
    mark.textContent = mine === null ? '–' : right ? '✓' : '✕';
    $('rLine1').textContent = mine === null ? t('none') : right ? t('right') : t('wrong');
    $('rLine2').textContent = right ? t('plus', { n: num(quiz.me.last) }) : t('rightWas');
    var counts = Array.isArray(value.counts) ? value.counts.map(function (c) { return Number(c) || 0; }) : [];
    var total = counts.reduce(function (a, b) { return a + b; }, 0);
    var rows = $('rRows');
    rows.textContent = '';
    optionList(q).forEach(function (option, i) {
      var row = $('tplResult').content.firstElementChild.cloneNode(true);
      var label = row.querySelector('.resText');
      label.textContent = (i === correct ? '✓ ' : '') + option;
      if (i === mine) {
        var yours = document.createElement('span');
        yours.className = 'yours';
        yours.textContent = t('yours');
        label.appendChild(yours);
      }
      row.querySelector('.resNum').textContent = num(counts[i] || 0);
      var bar = row.querySelector('.fill');
      bar.style.background = OPTION_COLOURS[i % 4];
      rows.appendChild(row);
      var share = total > 0 ? ((counts[i] || 0) * 100) / total : 0;
      setTimeout(function () { bar.style.width = share + '%'; }, 60);
    });
    var rank = Number(quiz.me.rank) || 0;
    var standing = $('rStanding');
    standing.hidden = rank <= 0;
    if (rank > 0) setBoldText(standing, 'standing', { r: ordinal(rank), s: num(quiz.me.score) });
    renderTop(value.top);
    vibrate(right ? [20, 40, 20] : 30);
  }
  function renderTop(top) {
    var list = $('rTop');
    list.textContent = '';
    (Array.isArray(top) ? top : []).forEach(function (entry) {
      if (!isObject(entry)) return;
      var item = document.createElement('li');
      var name = document.createElement('span');
      name.className = 'name';
      name.textContent = String(entry.name);
      var score = document.createElement('span');
      score.className = 'score';
      score.textContent = num(entry.score);
      item.appendChild(name);
      item.appendChild(score);
      if (quiz.me && entry.name === quiz.me.name) item.classList.add('me');
      list.appendChild(item);
    });
  }
  function renderPodium(value) {
    quiz.ticking = false;
    var fresh = quiz.view !== 'podium';
    showView('podium');
    var top = Array.isArray(value.top) ? value.top : [];
    var podium = $('podium');
    podium.textContent = '';
    // Second, first, third: place, block height, delay of its rise.
    [[1, 96, 0.05], [0, 130, 0.25], [2, 72, 0.45]].forEach(function (slot) {
      var place = slot[0];
      var entry = isObject(top[place]) ? top[place] : null;
      var column = document.createElement('div');
      column.className = 'pcol' + (place === 0 ? ' first' : '');
      var name = document.createElement('div');
      name.className = 'pname';
      name.textContent = entry ? String(entry.name) : '—';
      var points = document.createElement('div');
      points.className = 'ppts';
      points.textContent = entry ? t('pts', { n: num(entry.score) }) : '';
      var block = document.createElement('div');
      block.className = 'pblock';
      block.style.height = slot[1] + 'px';
      block.style.animationDelay = (fresh ? slot[2] : 0) + 's';
      if (!fresh) block.style.animation = 'none';
      block.textContent = String(place + 1);
      column.appendChild(name);
      column.appendChild(points);
      column.appendChild(block);
      podium.appendChild(column);
    });
    var rank = Number(quiz.me.rank) || 0;
    var me = $('podiumMe');
    me.hidden = rank <= 0;
    if (rank > 0) setBoldText(me, 'podiumMe', { r: ordinal(rank), s: num(quiz.me.score) });
    if (!quiz.celebrated) {
      quiz.celebrated = true;
      confetti();
    }
  }
  function join(nickname) {
    // One join at a time, whichever way it was asked for (button, Enter, the stored nickname).
    if (quiz.joining) return;
    var name = cutUnits(String(nickname).trim(), 20);
    if (name === '') {
      $('nick').focus();
      return;
    }
    var button = $('joinBtn');
    quiz.joining = true;
    button.disabled = true;
    button.textContent = t('joining');
    request('POST', '/quiz/join', { v: voter, name: name }).then(function (answer) {
      if (ok(answer)) {
        storageSet('bc.nick', name);
        quiz.renaming = false;
        runState();
      } else {
        toast('error', 'error');
      }
    }, function () {
      toast('offlineMsg', 'error');
    }).then(function () {
      quiz.joining = false;
      button.disabled = false;
      button.textContent = t('join');
    });
  }

  // ---- confetti ----
  var confettiRun = 0;
  function confetti() {
    if (reducedMotion) return;
    var canvas = $('confetti');
    var context = canvas.getContext && canvas.getContext('2d');
    if (!context) return;
    var ratio = window.devicePixelRatio || 1;
    var width = window.innerWidth;
    var height = window.innerHeight;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.hidden = false;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    var colours = ['#5A3DF5', '#FF5479', '#FFC733', '#21C7B0', '#FFFFFF'];
    var pieces = [];
    for (var i = 0; i < 140; i++) {
      pieces.push({
        x: Math.random() * width, y: -Math.random() * height * 0.6,
        w: 6 + Math.random() * 6, h: 4 + Math.random() * 4,
        vy: 2 + Math.random() * 3, vx: Math.random() * 2 - 1,
        a: Math.random() * Math.PI, va: Math.random() * 0.3 - 0.15, colour: colours[i % colours.length]
      });
    }
    var run = ++confettiRun;
    var started = Date.now();
    function frame() {
      if (run !== confettiRun) return;
      if (Date.now() - started >= 4200) {
        context.clearRect(0, 0, width, height);
        canvas.hidden = true;
        return;
      }
      context.clearRect(0, 0, width, height);
      pieces.forEach(function (p) {
        p.x += p.vx;
        p.y += p.vy;
        p.a += p.va;
        context.save();
        context.translate(p.x, p.y);
        context.rotate(p.a);
        context.fillStyle = p.colour;
        context.fillRect(-p.w / 2, -p.h / 2, p.w, p.h);
        context.restore();
      });
      requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
  }

  // ---- start-up ----
  document.documentElement.lang = lang;
  Array.prototype.forEach.call(document.querySelectorAll('[data-t]'), function (element) {
    element.textContent = t(element.getAttribute('data-t'));
  });
  Array.prototype.forEach.call(document.querySelectorAll('[data-ph]'), function (element) {
    element.placeholder = t(element.getAttribute('data-ph'));
  });
  $('sendBtn').textContent = t('send');
  setOnline(true);
  $('author').value = storageGet('bc.name') || '';
  $('nick').value = storageGet('bc.nick') || '';

  var bar = $('reactBar');
  REACTIONS.forEach(function (emoji, index) {
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'rbtn';
    button.textContent = emoji;
    button.setAttribute('aria-label', emoji);
    button.addEventListener('click', function () { react(index, button); });
    bar.appendChild(button);
  });
  var select = $('capLang');
  var original = document.createElement('option');
  original.value = '';
  original.textContent = t('original');
  select.appendChild(original);
  LANGUAGES.forEach(function (entry) {
    var option = document.createElement('option');
    option.value = entry[0];
    option.textContent = entry[1];
    select.appendChild(option);
  });
  select.value = captionLanguage;
  if (select.value !== captionLanguage) {
    captionLanguage = '';
    select.value = '';
  }
  // A language kept from an earlier visit counts as chosen now: its translation gets the same
  // time to arrive as a fresh choice.
  if (captionLanguage) captionChosenAt = Date.now();
  select.addEventListener('change', function () { chooseLanguage(select.value); });
  $('suggest').addEventListener('click', function () {
    var code = $('suggest').dataset.code;
    if (code) chooseLanguage(code);
  });

  $('question').addEventListener('input', updateCounter);
  $('sendBtn').addEventListener('click', sendQuestion);
  $('slideStage').addEventListener('click', openViewer);
  $('viewer').addEventListener('click', function () { $('viewer').hidden = true; });
  $('joinBtn').addEventListener('click', function () { join($('nick').value); });
  $('nick').addEventListener('keydown', function (event) {
    if (event.key === 'Enter') join($('nick').value);
  });
  $('renameBtn').addEventListener('click', function () {
    quiz.renaming = true;
    quiz.view = null;
    showView('join');
    $('nick').focus();
  });
  updateCounter();
  runState();
})();
