"""A WebAuthn relying party of python3-fido2, for the ceremony test: it sends creation options,
verifies the credential that comes back, sends request options for it and verifies the
assertion. One JSON value a line each way; a refusal is sent as {"error": ...}."""
import json
import sys

from fido2.client import ClientData
from fido2.ctap2 import AttestationObject, AuthenticatorData
from fido2.server import Fido2Server
from fido2.utils import websafe_decode, websafe_encode
from fido2.webauthn import PublicKeyCredentialRpEntity


def encoded(value):
    if isinstance(value, bytes):
        return websafe_encode(value)
    raise TypeError(repr(value))


def send(value):
    print(json.dumps(value, default=encoded), flush=True)


def receive():
    return json.loads(sys.stdin.readline())


def main():
    server = Fido2Server(PublicKeyCredentialRpEntity("velmora.example", "Velmora"))
    user = {"id": b"mario", "name": "mario@example.com", "displayName": "Mario"}
    options, state = server.register_begin(user, user_verification="preferred")
    send(options)
    credential = receive()
    response = credential["response"]
    auth_data = server.register_complete(
        state,
        ClientData(websafe_decode(response["clientDataJSON"])),
        AttestationObject(websafe_decode(response["attestationObject"])))
    stored = auth_data.credential_data
    if websafe_decode(credential["rawId"]) != stored.credential_id:
        raise ValueError("rawId is not the attested credential id")

    options, state = server.authenticate_begin([stored], user_verification="preferred")
    send(options)
    assertion = receive()
    response = assertion["response"]
    server.authenticate_complete(
        state, [stored], websafe_decode(assertion["rawId"]),
        ClientData(websafe_decode(response["clientDataJSON"])),
        AuthenticatorData(websafe_decode(response["authenticatorData"])),
        websafe_decode(response["signature"]))
    send({"ok": True})


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the test reads why the party refused
        send({"error": f"{type(error).__name__}: {error}"})
