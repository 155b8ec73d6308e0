#!/usr/bin/env python3
"""Hostile clients against one ombrix-server while both jobs run on the demo detector (not in CI).

usage: hostile_client.py SERVER DEMO MINUTES WORKDIR

Starts the server and the demo detector, starts both jobs on the demo folders, then runs every attack
the server is hardened against, over and over, from several threads: payload and mask bombs, huge and
FIFO files, long file lists, settings beyond the memory budget, floods of bad requests, garbage and
overlong lines, half-sent lines, more connections than allowed, frames truncated while read and FIFOs
among the frames. A watcher asks for the state every half second: every reply must come within 1 s.
At the end the server gets SIGTERM and must end with status 0 within 2 s. Prints the slowest reply, the
server's peak memory and the jobs' counts; exits 1 when a bound was broken.
"""
import base64, json, multiprocessing, os, random, signal, socket, subprocess, sys, threading, time, zlib

STATE = b'{"state": 1}\r\n'


def priming(kind):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, '..', 'tests', 'data', 'requests', 'priming.jsonl')) as f:
        for line in f:
            message = json.loads(line)
            if kind in message:
                return message[kind]
    raise SystemExit('no priming request for ' + kind)


def line(kind, request):
    return (json.dumps({kind: request}) + '\r\n').encode()


def payload(data):
    return base64.b64encode(zlib.compress(data, 1)).decode()


def zero_bomb(prefix, size):
    z = zlib.compressobj(1)
    chunks = [z.compress(prefix)]
    block = bytes(1 << 20)
    for _ in range(size >> 20):
        chunks.append(z.compress(block))
    chunks.append(z.flush())
    return base64.b64encode(b''.join(chunks)).decode()


class Client:
    def __init__(self, port, timeout=5.0):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        self.buffer = b''

    def send(self, data):
        self.sock.sendall(data)

    def reply(self):
        while b'\n' not in self.buffer:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError('closed')
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b'\n', 1)
        return json.loads(text)

    def state(self):
        self.send(STATE)
        return self.reply()

    def close(self):
        self.sock.close()


def resident_mib(pid):
    try:
        with open('/proc/%d/status' % pid) as f:
            for row in f:
                if row.startswith('VmRSS:'):
                    return int(row.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    server_bin, demo_bin, minutes, work = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    os.makedirs(work, exist_ok=True)
    scratch = os.path.join(work, 'scratch')
    os.makedirs(scratch, exist_ok=True)
    demo = os.path.join(work, 'demo')
    config = os.path.join(work, 'hostile.conf')
    with open(config, 'w') as f:
        f.write('[server]\nmaxConnections = 64\nidleSeconds = 5\ndataRoots = %s\njobMemoryMiB = 2048\n' % work)

    server = subprocess.Popen([server_bin, '--port', '0', '--config', config], stdout=subprocess.PIPE)
    first = server.stdout.readline().decode()
    if not first.startswith('listening on '):
        raise SystemExit('the server did not start: ' + first)
    port = int(first.rsplit(':', 1)[1])
    subprocess.run([demo_bin, '--prepare', '--port', str(port), demo], check=True, stdout=subprocess.DEVNULL)
    demo_proc = subprocess.Popen([demo_bin, '--watch', '--rate', '5', '--frames', '1000000', '--port', str(port), demo],
                                 stdout=subprocess.DEVNULL)

    def job(kind, **changes):
        request = priming(kind)
        request.update(path=os.path.join(demo, kind), run=1, poni=os.path.join(demo, kind + '.poni'),
                       maskFile=os.path.join(demo, kind + '-mask.npy'), subdir='processed', units='q')
        request.update(changes)
        return request

    control = Client(port)
    for kind in ('waxs', 'saxs'):
        control.send(line(kind, job(kind)))
    control.state()

    stop = multiprocessing.Event()  # seen by the watcher's process too
    stats = {'slowest': 0.0, 'peak': 0.0, 'restarts': 0, 'attacks': 0, 'refused': 0, 'failures': []}
    fifo = os.path.join(scratch, 'pipe')
    os.mkfifo(fifo)
    huge = os.path.join(scratch, 'huge.poni')
    with open(huge, 'wb') as f:
        f.truncate(1 << 30)
    pilatus = payload(b'poni_version: 2\nDetector: Pilatus2M\nDetector_config: {}\nDistance: 0.3\n'
                      b'Poni1: 0.1\nPoni2: 0.1\nWavelength: 1e-10\n')
    npy = b"{'descr': '|u1', 'fortran_order': False, 'shape': (46340, 46340), }"
    npy = npy + b' ' * ((-(10 + len(npy) + 1)) % 64) + b'\n'
    mask_bomb = zero_bomb(b'\x93NUMPY\x01\x00' + len(npy).to_bytes(2, 'little') + npy, 64 << 20)
    poni_bomb = zero_bomb(b'Distance: 0.1\n', 256 << 20)
    bad_requests = [
        {'poni': poni_bomb}, {'maskFile': mask_bomb}, {'poni': huge}, {'poni': fifo}, {'maskFile': fifo},
        {'bkgCoef': 1.0, 'backgroundFiles': ['x.edf'] * 5000},
        {'bins': 100000, 'abins': 100000, 'i_cake': True},
        {'poni': pilatus, 'azimuthChecked': True, 'azimuthSlices': True, 'azimuth': [0.0, 1.0]},
        {'path': '/etc'}, {'poni': '/etc/shadow'}, {'multicolumnName': '../../x'},
    ]

    def attack_requests():
        while not stop.is_set():
            try:
                c = Client(port, timeout=30)
                for changes in random.sample(bad_requests, 4):
                    request = job(random.choice(('waxs', 'saxs')), **changes)
                    request['path'] = changes.get('path', os.path.join(scratch, 'nowhere'))
                    c.send(line(random.choice(('waxs', 'saxs')), request))
                c.state()
                c.close()
                stats['attacks'] += 1
            except (ConnectionResetError, ConnectionError):
                stats['refused'] += 1  # over the connection cap while attack_connections holds its sockets
            except (OSError, ValueError) as error:
                stats['failures'].append('requests: %s' % error)

    def attack_lines():
        while not stop.is_set():
            try:
                c = Client(port, timeout=30)
                junk = [b'garbage', b'[1,2]', b'{"state": ', b'\xff\xfe', b'[' * 300 + b']' * 300,
                        b'{"waxs": {"run": 1, "path": "' + b'x' * 500000 + b'"}}']
                for _ in range(50):
                    c.send(random.choice(junk) + b'\r\n')
                c.send(b'y' * (65 << 20))  # over maxLineMiB: this connection is closed
                c.close()
            except OSError:
                pass  # the server closing the overlong line's connection
            stats['attacks'] += 1

    def attack_connections():
        while not stop.is_set():
            held = []
            for _ in range(80):
                try:
                    held.append(socket.create_connection(('127.0.0.1', port), timeout=5))
                except OSError:
                    break
            for s in held[:10]:
                s.sendall(b'{"state"')  # half a line, never finished
            time.sleep(2)
            for s in held:
                s.close()
            stats['attacks'] += 1

    def attack_files():
        big = os.path.join(demo, 'saxs', 'zz_truncated.edf')
        header = ('{\nHeaderID = EH:000001:000000:000000 ;\nByteOrder = LowByteFirst ;\nDataType = FloatValue ;\n'
                  'Dim_1 = 4096 ;\nDim_2 = 4096 ;\nSize = 67108864 ;\n').ljust(510) + '}\n'
        while not stop.is_set():
            try:
                with open(big, 'wb') as f:
                    f.write(header.encode())
                    f.truncate(len(header) + (64 << 20))
                for _ in range(20):
                    time.sleep(0.06)
                    for _ in range(100):
                        os.truncate(big, len(header))
                        os.truncate(big, len(header) + (64 << 20))
                os.unlink(big)
                name = os.path.join(demo, 'waxs', 'zz_fifo_%d.edf' % random.randrange(1 << 30))
                os.mkfifo(name)
                time.sleep(0.5)
                os.unlink(name)
            except OSError as error:
                stats['failures'].append('files: %s' % error)
            stats['attacks'] += 1

    def watch(shared, failures):
        # A process of its own, so that the attackers' work in this one never delays its clock.
        watcher = Client(port, timeout=5)
        while not stop.is_set():
            started = time.monotonic()
            try:
                reply = watcher.state()
            except (OSError, ValueError) as error:
                failures.append('watcher: %s' % error)
                watcher = Client(port, timeout=5)
                continue
            took = time.monotonic() - started
            if took >= 1.0:
                failures.append('watcher: a reply took %.3f s (load %s)' % (took, os.getloadavg()[0]))
            for error in reply.get('errors', []):
                failures.append('job error: %s' % error[:300])
            shared['slowest'] = max(shared['slowest'], took)
            shared['peak'] = max(shared['peak'], resident_mib(server.pid))
            for kind in ('waxs', 'saxs'):
                if not reply[kind].get('running'):
                    # A job stopped by an attack on its folder is started again.
                    watcher.send(line(kind, job(kind)))
                    shared['restarts'] += 1
            shared['totals'] = (reply['waxs'].get('total'), reply['saxs'].get('total'))
            time.sleep(0.5)

    manager = multiprocessing.Manager()
    shared = manager.dict(slowest=0.0, peak=0.0, restarts=0, totals=(None, None))
    watch_failures = manager.list()
    watcher = multiprocessing.Process(target=watch, args=(shared, watch_failures), daemon=True)
    watcher.start()
    threads = [threading.Thread(target=t, daemon=True)
               for t in (attack_requests, attack_requests, attack_lines, attack_connections, attack_files)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + minutes * 60
    while time.monotonic() < deadline:
        time.sleep(10)
        shared['peak'] = max(shared['peak'], resident_mib(server.pid))
        print('%5.0f s  slowest reply %.3f s  server %.0f MiB (peak %.0f)  totals waxs %s saxs %s  attacks %d'
              % (minutes * 60 - (deadline - time.monotonic()), shared['slowest'], resident_mib(server.pid),
                 shared['peak'], shared['totals'][0], shared['totals'][1], stats['attacks']), flush=True)
    stop.set()
    watcher.join(10)
    stats.update(slowest=shared['slowest'], peak=shared['peak'], restarts=shared['restarts'])
    stats['failures'] = list(watch_failures) + stats['failures']
    time.sleep(1)
    started = time.monotonic()
    server.send_signal(signal.SIGTERM)
    try:
        status = server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        status = 'killed'
    ended = time.monotonic() - started
    demo_proc.terminate()
    demo_proc.wait()
    print('slowest reply %.3f s, peak server memory %.0f MiB, job restarts %d, attacks %d, '
          'connections refused at the cap %d' % (stats['slowest'], stats['peak'], stats['restarts'],
                                                stats['attacks'], stats['refused']))
    print('SIGTERM: status %s after %.2f s' % (status, ended))
    for error in sorted(set(f for f in stats['failures'] if f.startswith('job error: '))):
        print(error)
    for failure in [f for f in stats['failures'] if not f.startswith('job error: ')][:20]:
        print('failure:', failure)
    broken = stats['slowest'] >= 1.0 or status != 0 or ended >= 2.0 or stats['failures']
    sys.exit(1 if broken else 0)


if __name__ == '__main__':
    main()
