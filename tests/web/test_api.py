"""The JSON API and the event stream of `keltoctl serve`, against a table
held by a separate C program."""
import http.client
import json
import os
import resource
import subprocess
import time

import pytest


def names(listing):
    return [entry["name"] for entry in listing]


def values_of(event):
    return dict(event[1]["values"]) if event and event[0] == "values" else {}


def test_follows_the_table_through_its_life(started):
    server = started("server")
    events = server.events()
    assert events.status == 200
    # No program yet: the server waits as a passive observer.
    assert events.wait_for(lambda name, data: name == "table")[1]["live"] is False
    assert server.request("GET", "/api/vars") == (503, {"error": "no live table"})
    assert server.request("GET", "/api/vars/IORSH_SPEED")[0] == 503

    program = started("program")
    table = events.wait_for(lambda name, data: name == "table" and data["live"], timeout=5)
    assert table, "the new table was not picked up"
    assert names(table[1]["vars"]) == ["IORSH_SPEED", "IORSH_TEMPERATURE", "IORSH_VALVE_OPEN",
                                       "MEMSH_STATUS", "MEMSH_CYCLE"]

    program.write("int IORSH_SPEED 42")
    program.write("text MEMSH_STATUS caf\xe9 au lait")
    seen = {}
    events.wait_for(lambda name, data: seen.update(values_of((name, data))) or len(seen) >= 2,
                    timeout=2)
    assert seen == {0: 42, 3: "caf\udce9 au lait"}  # the byte 0xE9 alone is not UTF-8

    status, listing = server.request("GET", "/api/vars")
    assert status == 200
    assert listing[0] == {"ident": 0, "name": "IORSH_SPEED", "type": "L", "size": 4, "value": 42}
    assert listing[3]["value"] == "caf\udce9 au lait"
    # The same fields and values as keltoctl list --json.
    keltoctl = subprocess.run([os.environ["KELTOCTL"], "list", "--json"], capture_output=True,
                              text=True, env=server.environment, check=True)
    assert listing == json.loads(keltoctl.stdout)

    assert server.request("GET", "/api/vars?match=IORSH_*")[1] == listing[:3]
    assert server.request("GET", "/api/vars?match=*CYCLE")[1] == listing[4:]
    assert server.request("GET", "/api/vars?match=NONE*") == (200, [])
    assert server.request("GET", "/api/vars/MEMSH_CYCLE") == (200, listing[4])
    assert server.request("GET", "/api/vars/NO_SUCH")[0] == 404
    # Read-only: a write is refused before anything is looked at.
    assert server.request("PUT", "/api/vars/IORSH_SPEED", "5")[0] == 403
    assert server.request("PUT", "/api/vars/NO_SUCH", "5")[0] == 403

    program.close()
    if os.path.exists("/dev/shm/" + program.segment):
        pytest.xfail("the segment outlived its last program: observers still hold it like a "
                     "program does (the observer lock of the table's core)")
    assert events.wait_for(lambda name, data: name == "table" and not data["live"], timeout=3)
    assert server.request("GET", "/api/vars")[0] == 503
    events.close()


def test_sets_values_with_keltoctl_sets_rules(started):
    server = started("server", "--allow-set")
    assert server.request("PUT", "/api/vars/IORSH_SPEED", "1")[0] == 503
    started("program")
    deadline = time.monotonic() + 5
    while server.request("GET", "/api/vars")[0] != 200 and time.monotonic() < deadline:
        time.sleep(0.05)
    events = server.events()
    events.wait_for(lambda name, data: name == "table" and data["live"])

    put = lambda name, body, **headers: server.request("PUT", "/api/vars/" + name, body, headers)
    assert put("IORSH_SPEED", "0x10") == (200, {"ident": 0, "name": "IORSH_SPEED", "type": "L",
                                                  "size": 4, "value": 16})
    assert values_of(events.wait_for(lambda name, data: name == "values", timeout=2)) == {0: 16}
    assert put("IORSH_TEMPERATURE", "-2.5")[1]["value"] == -2.5
    assert put("MEMSH_STATUS", "a b\\n")[1]["value"] == "a b\\n"
    assert put("MEMSH_STATUS?escaped=1", "tab\\there")[1]["value"] == "tab\there"
    assert put("MEMSH_STATUS", '"caf\\u00e9"', **{"Content-Type": "application/json"}
               )[1]["value"] == "caf\xe9"
    # Refusals carry the live API's reason and write nothing.
    status, answer = put("IORSH_VALVE_OPEN", "256")
    assert status == 400 and answer["error"]
    assert put("IORSH_SPEED", "12abc")[0] == 400
    assert put("MEMSH_STATUS", "x" * 64)[0] == 400
    assert put("NO_SUCH", "1")[0] == 404
    assert server.request("GET", "/api/vars/IORSH_VALVE_OPEN")[1]["value"] == 0
    assert server.request("GET", "/api/vars/IORSH_SPEED")[1]["value"] == 16
    # Bodies are bounded.
    assert put("MEMSH_STATUS", "x" * 100000)[0] == 413

    # Only the page's own origin may write; other hosts get nothing at all.
    assert put("IORSH_SPEED", "3", Origin="http://attacker.example")[0] == 403
    assert put("IORSH_SPEED", "3", Origin=server.origin.replace("127.0.0.1", "localhost"))[0] == 403
    assert put("IORSH_SPEED", "3", **{"Sec-Fetch-Site": "cross-site"})[0] == 403
    assert put("IORSH_SPEED", "4", Origin=server.origin)[0] == 200
    foreign_host = {"Host": "attacker.example:%d" % server.port}
    assert server.request("GET", "/api/vars", headers=foreign_host)[0] == 403
    assert server.request("GET", "/", headers=foreign_host)[0] == 403
    assert server.request("GET", "/api/vars", headers={"Host": "127.0.0.1:1"})[0] == 403
    assert server.request("GET", "/api/vars",
                          headers={"Host": "localhost:%d" % server.port})[0] == 200
    assert server.request("GET", "/api/vars/IORSH_SPEED")[1]["value"] == 4

    # Nothing is served but the page and the API.
    assert server.request("GET", "/")[0] == 200
    assert server.request("GET", "/app.js")[0] == 200
    for path in ("/etc/passwd", "/../CMakeLists.txt", "/api", "/nothing.html"):
        assert server.request("GET", path)[0] == 404, path
    events.close()


def test_a_variable_written_very_often_does_not_flood_the_page(started):
    server = started("server")
    program = started("program")
    events = server.events()
    events.wait_for(lambda name, data: name == "table" and data["live"])
    program.write("spin MEMSH_CYCLE 300000")
    start = time.monotonic()
    updates = []
    while time.monotonic() - start < 1.5:
        event = events.next(timeout=0.2)
        if event and event[0] == "values":
            updates.append(values_of(event).get(4))
    updates = [value for value in updates if value is not None]
    # At most ten a second, and the last write is always shown.
    assert 1 <= len(updates) <= 17, updates
    assert updates[-1] == 300000
    events.close()


def test_a_token_guards_a_server_open_to_other_machines(started, tmp_path):
    token_file = tmp_path / "token"
    token_file.write_text("correct-horse-battery-staple\n")
    # On loopback for the test; --allow-remote is what demands the token.
    server = started("server", "--allow-remote", "--token-file", str(token_file))
    # A token from a file is never printed.
    assert server.token == "" and "correct-horse" not in server.url
    assert server.request("GET", "/api/vars")[0] == 401
    assert server.request("GET", "/api/vars?token=wrong-horse-battery-staple")[0] == 401
    bearer = {"Authorization": "Bearer correct-horse-battery-staple"}
    assert server.request("GET", "/api/vars", headers=bearer)[0] == 503
    assert server.request("GET", "/api/events?token=nope")[0] == 401
    assert server.events(bearer).status == 200
    # The page's own files hold no secret and load without the token; the
    # page opened with it is given no cookie.
    connection = http.client.HTTPConnection(server.host, server.port, timeout=10)
    connection.request("GET", "/?token=correct-horse-battery-staple")
    response = connection.getresponse()
    response.read()
    connection.close()
    assert response.status == 200 and response.getheader("Set-Cookie") is None
    for path in ("/", "/app.js", "/style.css", "/favicon.svg"):
        assert server.request("GET", path)[0] == 200, path
    # The event stream takes a ticket, asked for with the token, good for
    # one stream within its lifetime.
    assert server.request("POST", "/api/ticket")[0] == 401
    status, answer = server.request("POST", "/api/ticket", headers=bearer)
    assert status == 200 and len(answer["ticket"]) == 32
    ticket = answer["ticket"]
    assert "correct-horse" not in ticket
    stream = server.events(path="/api/events?ticket=" + ticket)
    assert stream.status == 200
    assert stream.wait_for(lambda name, _: name == "table") is not None
    stream.close()
    for wrong in (ticket, "0" * 32, "correct-horse-battery-staple"):
        status, answer = server.request("GET", "/api/events?ticket=" + wrong)
        assert (status, answer) == (401, {"error": "the ticket is unknown, used or expired"})
    # A ticket opens the stream only.
    status, answer = server.request("POST", "/api/ticket", headers=bearer)
    assert server.request("GET", "/api/vars?ticket=" + answer["ticket"])[0] == 401
    # Still read-only without --allow-set.
    assert server.request("PUT", "/api/vars/IORSH_SPEED", "1", headers=bearer)[0] == 403

    generated = started("server", "--allow-remote")
    assert len(generated.token) == 32
    assert generated.request("GET", "/api/vars")[0] == 401


def limit_memory():
    """Keeps a server that reads without bound from taking the machine's memory
    (not under AddressSanitizer, whose shadow alone is far larger)."""
    if "ASAN_OPTIONS" not in os.environ:
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def test_refuses_unsafe_options(place):
    for options, message in (
            (["--listen", "0.0.0.0:0"], "--allow-remote"),
            (["--listen", "example.com:80"], "--listen"),
            (["--listen", "127.0.0.1:99999"], "--listen"),
            (["--allow-remote", "--listen", "127.0.0.1:0", "--token-file",
              os.path.join(place.directory, "missing")], "token"),
            # A token file without end: refused at once, not read until memory runs out.
            (["--listen", "127.0.0.1:0", "--token-file", "/dev/zero"], "longer than"),
            (["--bogus"], "bogus")):
        result = subprocess.run([os.environ["KELTOCTL"], "serve", *options], capture_output=True,
                                text=True, env=place.environment, timeout=10,
                                preexec_fn=limit_memory)
        assert result.returncode == 2, options
        assert message in result.stderr, result.stderr


def test_many_open_pages_leave_room_for_requests(started):
    server = started("server")
    started("program")
    streams = [server.events() for _ in range(32)]
    assert all(stream.status == 200 for stream in streams)
    assert all(stream.wait_for(lambda name, data: name == "table" and data["live"])
               for stream in streams)
    assert server.request("GET", "/api/vars/IORSH_SPEED")[0] == 200
    more = [server.events() for _ in range(32)]
    assert [stream.status for stream in more] == [200] * 32
    # Beyond the bound a stream is refused, and requests are still answered.
    assert server.events().status == 503
    assert server.request("GET", "/api/vars")[0] == 200
    for stream in streams + more:
        stream.close()
