#!/usr/bin/python3
"""SMTP test peer with implicit TLS and mandatory AUTH, on a loopback port.

Each accepted message becomes <n>.json in the mail folder: envelope, the AUTH
mechanism and login used, the raw data and the subject and body as Python's
email package decodes them. Prints "READY <port>" once it accepts connections
and ends when its standard input closes.

The accepted login comes from SMTP_PEER_USER and SMTP_PEER_PASSWORD, so the
secret stays off the command line.
"""

import argparse
import email
import email.policy
import hmac
import json
import os
import secrets
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

MECHANISMS = ("CRAM-MD5", "PLAIN", "LOGIN")


def accept(session, refuse, mechanism, login, password_ok):
    if refuse or not password_ok or login != os.environ.get("SMTP_PEER_USER", ""):
        return AuthResult(success=False, handled=False)
    session.peer_mechanism = mechanism
    session.peer_login = login
    return AuthResult(success=True, auth_data=login)


class Handler:
    def __init__(self, folder, refuse):
        self.folder = folder
        self.refuse = refuse
        self.count = 0
        self.lock = threading.Lock()

    # aiosmtpd turns auth_CRAM__MD5 into the mechanism name CRAM-MD5.
    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s@localhost>" % secrets.token_hex(8)
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=True)
        login, _, digest = answer.decode("utf-8", "replace").rpartition(" ")
        password = os.environ.get("SMTP_PEER_PASSWORD", "").encode("utf-8")
        expected = hmac.new(password, challenge.encode("ascii"), "md5").hexdigest()
        return accept(server.session, self.refuse, "CRAM-MD5", login,
                      hmac.compare_digest(digest, expected))

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mechanism": getattr(session, "peer_mechanism", ""),
            "login": getattr(session, "peer_login", ""),
            "raw": raw.decode("utf-8", "replace"),
            "subject": str(message["Subject"]),
            # Back from the canonical CRLF form to the text's own LF.
            "body": message.get_content().replace("\r\n", "\n"),
            "headers": [[k, str(v)] for k, v in message.items()],
        }
        with self.lock:
            self.count += 1
            name = os.path.join(self.folder, "%d.json" % self.count)
        # Written whole before the 250, so a client that saw success finds it.
        with open(name + ".tmp", "w", encoding="utf-8") as out:
            json.dump(record, out, ensure_ascii=False, indent=2)
        os.replace(name + ".tmp", name)
        return "250 OK"


class Authenticator:
    """Checks the built-in PLAIN and LOGIN."""

    def __init__(self, refuse):
        self.refuse = refuse

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        expected = os.environ.get("SMTP_PEER_PASSWORD", "").encode("utf-8")
        return accept(session, self.refuse, mechanism, auth_data.login.decode("utf-8", "replace"),
                      hmac.compare_digest(auth_data.password, expected))


class EphemeralController(Controller):
    # Bound to port 0: learn the real port before the start-up probe connects.
    def _trigger_server(self):
        self.port = self.server.sockets[0].getsockname()[1]
        super()._trigger_server()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--mail-folder", required=True)
    parser.add_argument("--mechanisms", default=",".join(MECHANISMS))
    parser.add_argument("--refuse-logins", action="store_true")
    args = parser.parse_args()
    # AUTH without STARTTLS is the point here: the whole connection is TLS.
    warnings.simplefilter("ignore")

    offered = [m for m in args.mechanisms.split(",") if m]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    handler = Handler(args.mail_folder, args.refuse_logins)
    controller = EphemeralController(
        handler,
        hostname="127.0.0.1",
        port=0,
        ssl_context=context,
        authenticator=Authenticator(args.refuse_logins),
        auth_required=True,
        auth_require_tls=False,
        auth_exclude_mechanism=[m for m in MECHANISMS if m not in offered],
    )
    controller.start()
    print("READY %d" % controller.port, flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
