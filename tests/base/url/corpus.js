#!/usr/bin/env node
// Builds the URL corpus and reads every entry with Node's URL (the reference parser).
//
//   node corpus.js expect        one JSON line per case: {input, base, failure, href, ...}
//   node corpus.js bench N       N absolute URLs as a JSON array on the first line, then
//                                Node's parse time for them as {"node_ns_per_url": x}
//
// The corpus is deterministic: hand-picked cases of the URL Standard's tricky areas, relative
// references against several bases, and seeded random combinations of URL parts.
'use strict';

// ---- Hand-picked cases ------------------------------------------------------------------

const absolute = [
  // schemes and their case
  'HTTP://EXAMPLE.COM/', 'hTtPs://ExAmPlE.cOm/A/b', 'a+b-c.d:xyz', 'a1:b', '1a:b', '+a:b', 'a:', 'A:B',
  'http:', 'https:', 'file:', 'ftp:', 'ws:', 'wss:', 'sc:', 'javascript:alert(1)', 'mailto:Joe@Example.COM',
  'data:text/plain,hello world', 'data:,A%20brief%20note', 'about:blank', 'urn:isbn:0451450523',
  'tel:+1-816-555-1212', 'news:comp.infosystems.www.servers.unix', 'view-source:http://a/',
  // special schemes without slashes or with too many
  'http:example.com/', 'http:/example.com/', 'http:///example.com/', 'http:////example.com/',
  'https:\\\\example.com\\a\\b', 'http:\\/example.com/', 'ws:a', 'wss:/a', 'ftp:a/b',
  'http://', 'http:///', 'http://?', 'http://#', 'https://@/', 'http://@a/', 'http://:@a/', 'http://a:@b/',
  'http://:a@b/', 'http://a:b@c/', 'http://a@b@c/', 'http://a:b:c@d/', 'http://user%40x:p%3Aw@h/',
  'http://us er:pa ss@h/', 'http://ü:ö@h/', 'http://a/b@c/', 'http://[::1]@h/', 'http://a:b@/', 'sc://a:b@/',
  'http://\u0000@h/', 'http://%00@h/',
  // ports
  'http://h:80/', 'http://h:8080/', 'https://h:443/', 'https://h:80/', 'ws://h:80/', 'wss://h:443/',
  'ftp://h:21/', 'ftp://h:22/', 'http://h:0/', 'http://h:65535/', 'http://h:65536/', 'http://h:000080/',
  'http://h:0000000000000000000080/', 'http://h:/', 'http://h:a/', 'http://h:8a/', 'http://h:-1/',
  'http://h:+80/', 'http://h: 80/', 'sc://h:80/', 'sc://h:65536/', 'file://h:80/', 'http://h:80:80/',
  'http://[::1]:80/', 'http://[::1]:81/', 'http://h:1234567/', 'http://h:80?x', 'http://h:80#x',
  // IPv4 forms
  'http://127.0.0.1/', 'http://127.1/', 'http://127.0.1/', 'http://2130706433/', 'http://0x7f000001/',
  'http://0X7F.0.0.1/', 'http://0177.0.0.1/', 'http://0x7f.1/', 'http://017700000001/', 'http://1.2.3.4./',
  'http://1.2.3.4../', 'http://1.2.3.4.5/', 'http://256.0.0.1/', 'http://1.256.0.0/', 'http://4294967295/',
  'http://4294967296/', 'http://0xffffffff/', 'http://0x100000000/', 'http://1.0x1000000/', 'http://1.2.65536/',
  'http://1.2.65535/', 'http://0/', 'http://00/', 'http://0x/', 'http://0x.0x.0/', 'http://09/', 'http://08.1/',
  'http://0xg/', 'http://1.2.3.09/', 'http://foo.0x4/', 'http://foo.09/', 'http://foo.1/', 'http://1.foo/',
  'http://a.b.c.1./', 'http://%31.%32.%33.%34/', 'http://１２７.０.０.１/', 'http://999999999999999999999/',
  'http://0x00000000000000000000000001/', 'http://1.2.3.4.5./', 'http://.1.2.3/', 'http://1..2/',
  'sc://127.1/', 'file://127.1/x', 'http://0..0x300/', 'http://123.45.67.8.9/', 'http://10000000000/',
  // IPv6
  'http://[::]/', 'http://[::1]/', 'http://[1:2:3:4:5:6:7:8]/', 'http://[1:0:0:0:0:0:0:8]/',
  'http://[1:0:0:2:0:0:0:8]/', 'http://[1:0:0:0:2:0:0:8]/', 'http://[0:0:1:0:0:1:0:0]/', 'http://[::ffff:1.2.3.4]/',
  'http://[::1.2.3.4]/', 'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[::1.2.3]/',
  'http://[::1.2.3.4.5]/', 'http://[::01.2.3.4]/', 'http://[::1.2.3.256]/', 'http://[::1.]/', 'http://[:1]/',
  'http://[1:]/', 'http://[1::2::3]/', 'http://[1:2:3:4:5:6:7:8:9]/', 'http://[12345::]/', 'http://[g::]/',
  'http://[ABCD:EF01::]/', 'http://[0000:0000::0001]/', 'http://[::1]x/', 'http://[::1/', 'http://::1]/',
  'http://[::1]]/', 'http://[[::1]/', 'http://[]/', 'http://[::1%25eth0]/', 'sc://[::1]/', 'sc://[::1/',
  'sc://[v1.x]/', 'file://[::1]/x', 'http://[1:2::3:4:5:6:7:8]/', 'http://[::1:2:3:4:5:6:7]/',
  'http://[1:2:3:4:5:6:7::]/', 'http://[0::0]/', 'http://[ffff::]:8080/',
  // domains, percent-escapes and forbidden code points
  'http://ExAmple.com./', 'http://a..b/', 'http://./', 'http://../', 'http://%41.com/', 'http://%2e/',
  'http://a%2Eb/', 'http://%zz/', 'http://%25/', 'http://a%/', 'http://a%20b/', 'http://a b/', 'http://a<b/',
  'http://a>b/', 'http://a^b/', 'http://a|b/', 'http://a%7Cb/', 'http://a`b/', 'http://a{b/', 'http://a}b/',
  'http://a"b/', "http://a'b/", 'http://a!b/', 'http://a$b/', 'http://a&b/', 'http://a(b)/', 'http://a*b/',
  'http://a+b/', 'http://a,b/', 'http://a;b/', 'http://a=b/', 'http://a_b/', 'http://a~b/', 'http://a%00b/',
  'http://a\u0001b/', 'http://a\u007fb/', 'http://a%7Fb/', 'http://a%ffb/', 'http://%C3%BC/', 'http://%EF%BF%BD/',
  'http://xn--/', 'http://xn--a/', 'http://xn--zca/', 'http://XN--ZCA.de/', 'http://xn--n3h.net/',
  'http://xn--ls8h.la/', 'http://a.xn--ls8h/', 'http://xn--nxa.gr/', 'http://xn--ab-/', 'http://-a-.com/',
  'http://a-.com/', 'http://ab--cd.com/', 'http://ümlaut.de/', 'http://ÜMLAUT.DE/', 'http://faß.de/',
  'http://FASS.de/', 'http://βόλος.com/', 'http://☃.net/', 'http://💩.la/', 'http://日本語。ＪＰ/',
  'http://例え．テスト/', 'http://a｡b/', 'http://ＧＯＯ.com/', 'http://Ⅻ.com/', 'http://ﬀ.com/', 'http://ℌ.com/',
  'http://\u00ad/', 'http://a\u00adb/', 'http://\u200b/', 'http://a\u200bb/', 'http://\ufeffa/',
  'http://a\u3000b/', 'http://%E2%98%83/', 'http://%e2%98%83.com/', 'http://ab%E2%80%8Dcd/', 'http://\u0661a/',
  'http://a.b-/', 'http://مثال.إختبار/', 'http://例子.测试/', 'http://пример.испытание/', 'http://उदाहरण.परीक्षा/',
  'http://\u0300a/', 'http://a\u0300/', 'http://é.com/', 'http://e\u0301.com/', 'sc://ü/', 'sc://%C3%BC/',
  'sc://a b/', 'sc://a%20b/', 'sc://a<b/', 'sc://a\u0001b/', 'sc://a%/', 'sc://A.B/', 'sc://a^b/', 'sc://a|b/',
  'http://ab--ü.com/', 'http://-ü-.com/', 'http://a·b.com/', 'http://ς.com/', 'http://Σ.com/', 'http://a\u200cb/',
  'http://\u06bc\u200c\u06bc/', 'http://a.\u05d0/', 'http://\u05d0a/', 'http://1\u05d0/', 'http://\u05d01/',
  'http://ẞ.de/', 'http://a⒈com/', 'http://xn--abc-/', 'http://\u0130.com/', 'http://♥.com/', 'http://ü.xn--ab-/',
  'http://\u0660\u06f0/', 'http://ü\u3002com/', 'http://' + 'ü'.repeat(70) + '.com/', 'http://a'.repeat(1) + 'b'.repeat(300) + '/',
  'http://_ü/', 'http://a$ü/', 'http://a+-ü/', 'http://ü+-/', 'http://xn--ab---3ra/', 'http://xn--_-eha/',
  'http://xn--$-eha.de/', 'http://xn--ü/', 'http://xn--Ⅻ/', 'http://a%00ü/', 'http://ü%00/', 'http://a#ü/',
  'http://a%23ü/', 'http://ü\uff03/', 'http://\u0661/', 'http://a\u05d0/',
  'http://☃-ü/', 'http://-☃/',
  'sc://a.1/', 'sc://0x7f.1/', 'ftp://ü/', 'ws://ü:1/', 'http://localhost/', 'http://LOCALHOST/',
  // file URLs
  'file:///', 'file://', 'file:', 'file:/', 'file:a', 'file:/a', 'file://a', 'file://a/b', 'file:///a/b',
  'file:////a/b', 'file://localhost/a', 'file://LOCALHOST/a', 'file://localhost', 'file://localhost./a',
  'file:c:/x', 'file:C|/x', 'file:///C:/x', 'file:///c|/x', 'file://C:/x', 'file://c|/x', 'file:/C|/x',
  'file:///C:/../../x', 'file:///C:/x/../..', 'file:///C:', 'file:///C|', 'file://host/C:/x',
  'file://host/C|/x', 'file:\\\\host\\share\\x', 'file:\\C:\\x', 'file:?q', 'file:#f', 'file://?q',
  'file://#f', 'file:///?q#f', 'file://h:1/', 'file://%41/', 'file://ü/', 'file://[1::2]/', 'file:..',
  'file:/..', 'file:///a/../..', 'file:.', 'file://a@b/', 'file://1.2.3/', 'file:C:', 'file:C:/',
  'file:/C:/', 'file:CC:/', 'file:C:x', 'file:///a/C:/b', 'file:///C:/a/b/../../..', 'file:/\\C|\\x',
  // paths: dots, escapes, backslashes
  'http://h/a/./b/../c', 'http://h/a/%2e/b/%2E%2e/c', 'http://h/a/.%2E/b', 'http://h/a/%2e./b', 'http://h/..',
  'http://h/../a', 'http://h/a/..', 'http://h/a/.', 'http://h/a/./', 'http://h/a/../', 'http://h/.a/..b/',
  'http://h/a/.../b', 'http://h/a/%2e%2f../b', 'http://h/a\\b\\..\\c', 'http://h\\a\\b', 'sc://h/a\\b/../c',
  'sc://h/a/./b/../c', 'sc:/a/../b', 'sc:/..', 'sc:/../..', 'sc:/a/..//b', 'sc:/.//x', 'sc:/..//x',
  'web+demo:/.//not-a-host/', 'web+demo:/path/..//not-a-host/', 'sc://h//a', 'sc:a/../b', 'http://h//',
  'http://h//a//b', 'http://h/ /', 'http://h/a b', 'http://h/"<>`{}', 'http://h/^|[]', "http://h/'!$&()*+,;=:@",
  'http://h/%', 'http://h/%2', 'http://h/%zz', 'http://h/%25', 'http://h/ü', 'http://h/\u0000\u001f\u007f',
  'http://h/\ud83d\udca9', 'http://h/\u00a0', 'http://h/#/../', 'http://h/?/../', 'sc:/ü', 'sc://h/\u007f',
  'http://h/%2e', 'http://h/%2E%2E', 'http://h/a/..%2f', 'http://h/a;b/..;c', 'http://h/a?b/../c',
  // queries and fragments
  'http://h/?', 'http://h/#', 'http://h/?#', 'http://h/??', 'http://h/##', 'http://h/?a=b&c=d',
  'http://h/?\'"<>`#', 'sc://h/?\'"<>`#', 'http://h/? x', 'http://h/?ü', 'http://h/?%', 'http://h/?%zz',
  'http://h/?\u0000\u001f\u007f', 'http://h/# x', 'http://h/#"<>`\'', 'http://h/#ü', 'http://h/#%',
  'http://h/#\u0000\u007f', 'http://h/#a#b', 'http://h/?a?b#c?d', 'http://h?q', 'http://h#f', 'sc://h?q',
  'sc://h#f', 'sc:?q', 'sc:#f', 'sc:a?q#f', 'sc:/?q', 'sc://?q', 'sc://#f', 'http://h/?{}|\\^[]',
  'http://h/#{}|\\^[]',
  // opaque paths
  'sc:a b', 'sc:a b?c d#e f', 'sc: a', 'sc:a\u0001b', 'sc:a\u007fb', 'sc:ü', 'sc:%', 'sc:a/b', 'sc:\\a',
  'sc:a\\b', 'mailto:a@b?subject=hi there', 'javascript:void(0) ', 'sc:a "<>`{}|',
  // non-special authority
  'sc://', 'sc:///', 'sc:////', 'sc:///a', 'sc://a', 'sc://a/', 'sc://@a/', 'sc://a@/', 'sc://:1/',
  'sc://a:1', 'sc://a:/', 'sc://a b/', 'sc://\\a/', 'sc://a\\b/', 'sc://[::1]:1/', 'sc://a:b:c/',
  'git+ssh://git@github.com:org/repo.git', 'ssh://user@host:2222/path', 'redis://:pw@h:6379/0',
  // blob origins
  'blob:https://a.com/uuid', 'blob:http://a.com:8080/uuid', 'blob:ftp://a.com/x', 'blob:file:///x',
  'blob:sc://a/x', 'blob:null/x', 'blob:blob:https://a.com/x', 'blob:', 'blob:https://a.com:443/x',
  // whitespace and controls
  '  http://h/  ', '\u0000http://h/\u001f', '\t\nhttp://h/\r', 'ht\ttp://h/', 'http://h\n/', 'http://h/a\tb',
  'http://h/\r\n', 'http:/\t/h/', 'http://\th/', ' \u0001 sc:a \u0002', 'http://h /', 'http:// h/',
  // not URLs
  '', ' ', 'a', '/a', '//a', '?a', '#a', '::', ':a', '1:a', 'http', 'http//h', '%68ttp://h/', 'h\u00fcttp://h/',
  'http://h:99999999999/', 'http://[', 'http://]', 'http:// /', 'https://%/', 'https://a%2/',
  'http://\ud800\udc00/', 'https://#/', 'https://?/', 'https://a#b@c/', 'https://a?b@c/', 'https://a/b:c@d',
  // launch links of the application's schemes
  'vantle://open?file=designs/home.stq&node=12', 'vantle://Open?file=a.stq', 'vantle:open', 'vantle:/open',
  'vantle:///open', 'VANTLE://open', 'korvelan://join?room=abc#pass=x', 'glassriver://cloud?url=https%3A%2F%2Fa.b%2F',
  'vantle://oauth/google?code=a%20b&state=x', 'vantle://oauth/google?', 'vantle://oauth', 'vantle://open:80/',
  'vantle://u:p@open/', 'vantle://open/#frag', 'vantle://open.x?file=a', 'vantle://%4Fpen', 'vantle://ﬀ/',
];

const bases = [
  'http://example.org/foo/bar', 'http://example.org/foo/bar/', 'https://u:p@h:8443/a/b?q#f', 'file:///C:/a/b',
  'file:///a/b', 'file://host/a/b', 'sc://h/a/b', 'sc:opaque', 'sc:/a/b', 'about:blank', 'http://h/',
  'sc://h', 'data:text/plain,x',
];

const relatives = [
  '', ' ', 'g', './g', 'g/', '/g', '//g', '?y', 'g?y', '#s', 'g#s', 'g?y#s', ';x', 'g;x', '.', './', '..',
  '../', '../g', '../..', '../../', '../../g', '../../../g', '/./g', '/../g', 'g.', '.g', 'g..', '..g',
  './../g', './g/.', 'g/./h', 'g/../h', 'g;x=1/./y', 'g;x=1/../y', 'g?y/./x', 'g#s/../x', 'http:g', 'http:/g',
  'http://g', 'https:g', 'file:g', 'sc:g', '\\g', '\\\\g', '/\\g', '\\/g', 'C|', 'C|/x', '/C:/x', 'D:/x',
  '//C:/x', '///x', '////x', 'c:\\x', '..\\x', 'a:b', ':g', '%2e%2e/g', 'ü', '?ü', '#ü', '  g  ', 'g\th',
  '//h:80/x', '//@h/', '//u@h/x', 'file:', 'file:?q', 'file:#f', 'file:x', 'file:/x', 'file://x/y',
  'file:///C|/x', 'http:', 'http:?q', 'http:#f', 'sc:', 'sc:?q', '?', '#', 'x:', '//[::1]/', '//1.2.3/',
  '/..//x', '..//x', 'a/..//b',
];

// ---- Random combinations ----------------------------------------------------------------

function rng(seed) { // mulberry32: small, deterministic
  return () => {
    seed |= 0; seed = (seed + 0x6D2B79F5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const parts = {
  scheme: ['http', 'https', 'HTTP', 'ws', 'wss', 'ftp', 'file', 'sc', 'web+x', 'vantle', 'blob:http', 'a.b-c+d'],
  slashes: ['//', '//', '//', '/', '', '///', '\\\\', '/\\'],
  userinfo: ['', '', '', 'u@', 'u:p@', ':p@', 'u:@', 'ü:ö@', 'a b:c d@', 'u%40:p%3a@', 'a@b@', '@'],
  host: ['example.com', 'EXAMPLE.com', 'a.b.c', 'localhost', '127.0.0.1', '0x7f.1', '1.2.3', '4294967295',
    '[::1]', '[1:0:0:0:0:0:0:1]', '[::ffff:192.168.0.1]', 'xn--zca.de', 'ü.de', '☃', 'a%41', 'a%2eb', '', 'a b',
    'ａｂｃ', 'a.', '1.2.3.4.', 'foo.0x10', '256.1.1.1', 'a_b', '日本'],
  port: ['', '', '', ':80', ':443', ':21', ':8080', ':0', ':65535', ':65536', ':', ':x', ':0080'],
  path: ['', '/', '/a', '/a/b', '/a/./b', '/a/../b', '/../a', '/a/%2e%2e/b', '/a b', '/ü', '/a%2Fb', '/a\\b',
    '/C:/x', '/C|/x', '//a', '/.//a', '/a/..', '/"`{}', '/%', '/a/.', '/a;b=c', '/%2E/x', 'a', '/\u0000'],
  query: ['', '', '?', '?a=b', '?a=b&c=d', "?'x'", '?a b', '?ü', '?%zz', '?#', '?"<>', '?\\^|'],
  fragment: ['', '', '#', '#f', '#a b', '#ü', '#"<>`', '#%', '#a#b', '#\u007f'],
};

function pick(r, list) { return list[Math.floor(r() * list.length)]; }

function randomUrl(r) {
  return pick(r, parts.scheme) + ':' + pick(r, parts.slashes) + pick(r, parts.userinfo) + pick(r, parts.host) +
    pick(r, parts.port) + pick(r, parts.path) + pick(r, parts.query) + pick(r, parts.fragment);
}

// Links of the kinds the application routes and the update check and proxy see: mostly valid.
function realisticUrl(r) {
  const host = pick(r, ['example.com', 'api.github.com', 'sub.domain.co.uk', 'localhost', '127.0.0.1',
    '[::1]', 'cdn.example.net', 'xn--bcher-kva.example', 'bücher.example', 'a-b.c-d.org']);
  const port = pick(r, ['', '', '', ':8080', ':443', ':3000']);
  const depth = Math.floor(r() * 5);
  let path = '';
  for (let i = 0; i < depth; i++)
    path += '/' + pick(r, ['a', 'assets', 'v1', 'users', '42', 'index.html', 'x%20y', '..', '.', 'ü', 'file.fig']);
  const query = pick(r, ['', '', '?q=1', '?a=b&c=d', '?url=https%3A%2F%2Fx.y%2F', '?x=a+b', '?ü=1']);
  const frag = pick(r, ['', '', '#top', '#pass=abc', '#x/y']);
  return pick(r, ['https', 'http', 'vantle', 'ws', 'file']) + '://' + host + port + path + query + frag;
}

// Short strings over the delimiters of the grammar: they walk the parser's states in orders the
// other cases do not.
function soup(r) {
  const alphabet = [':', '/', '/', '\\', '?', '#', '@', '[', ']', '%', '.', '.', 'a', 'A', '1', '0x', ' ', 'ü',
    '%2e', 'C:', '|', 'http:', 'file:', 'sc:', '::', '255', '\t'];
  const n = 1 + Math.floor(r() * 10);
  let out = '';
  for (let i = 0; i < n; i++) out += pick(r, alphabet);
  return out;
}

function corpus() {
  const cases = [];
  for (const input of absolute) cases.push({ input, base: null });
  for (const base of bases)
    for (const input of relatives) cases.push({ input, base });
  const r = rng(20260601);
  for (let i = 0; i < 2400; i++) cases.push({ input: randomUrl(r), base: null });
  for (let i = 0; i < 400; i++) cases.push({ input: realisticUrl(r), base: null });
  for (let i = 0; i < 1500; i++)
    cases.push({ input: soup(r), base: pick(r, [null, 'http://h/a/b', 'file:///C:/a', 'sc://h/a', 'file://h/a']) });
  return cases;
}

function describe(input, base) {
  let u;
  try {
    u = base === null ? new URL(input) : new URL(input, base);
  } catch (e) {
    return { input, base, failure: true };
  }
  return {
    input, base, failure: false, href: u.href, protocol: u.protocol, username: u.username,
    password: u.password, host: u.host, hostname: u.hostname, port: u.port, pathname: u.pathname,
    search: u.search, hash: u.hash, origin: u.origin,
  };
}

const mode = process.argv[2];
if (mode === 'expect') {
  const out = [];
  for (const { input, base } of corpus()) out.push(JSON.stringify(describe(input, base)));
  process.stdout.write(out.join('\n') + '\n');
} else if (mode === 'bench') {
  const n = Number(process.argv[3] || 100000);
  const r = rng(7);
  const urls = [];
  while (urls.length < n) {
    const u = r() < 0.7 ? realisticUrl(r) : randomUrl(r);
    urls.push(u);
  }
  process.stdout.write(JSON.stringify(urls) + '\n');
  // Each parse reads href, as a caller would; best of several rounds after a warm-up.
  let sink = 0;
  const round = () => {
    const t0 = process.hrtime.bigint();
    for (const s of urls) {
      try { sink += new URL(s).href.length; } catch (e) { sink += 1; }
    }
    return Number(process.hrtime.bigint() - t0);
  };
  round();
  let best = Infinity;
  for (let i = 0; i < 5; i++) best = Math.min(best, round());
  process.stdout.write(JSON.stringify({ node_ns_per_url: best / n, sink }) + '\n');
} else {
  process.stderr.write('usage: corpus.js expect | bench N\n');
  process.exit(2);
}
