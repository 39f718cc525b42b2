#!/usr/bin/python3
"""Writes the SigV4 reference signatures that sigv4_test.cpp and s3_request_test.cpp compare
against, computed by botocore (Debian's python3-botocore) for fixed requests and a fixed
clock. Run by hand from this folder when a case is added; the output is committed and the
tests never run this script:

    /usr/bin/python3 make_sigv4_fixtures.py

Each sigv4_<case>.txt holds four sections separated by a line "~~~~": the URL as sent, the
canonical request, the string to sign and the Authorization header value. The inputs below
are repeated in the C++ tests.
"""

import base64
import datetime
import hashlib
from unittest import mock

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode

ACCESS_KEY = "AKIAVELMORAEXAMPLE01"
SECRET_KEY = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYVELMORAKEY"
REGION = "eu-south-1"
ENDPOINT = "http://127.0.0.1:9000"
BUCKET = "velmora-prova"
SIGNING_TIME = datetime.datetime(2026, 3, 30, 23, 59, 59)

OBJECT_KEY = "disks/d 1/città è/frammento ☃ ~x.bin"
BODY = "contenuto del frammento".encode()
LIST_PREFIX = "disks/d 1/città"
CONTINUATION_TOKEN = "1Vx/+tok=en=="


class FixedClock(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return SIGNING_TIME


def object_url(key):
    # The S3 serializer's encoding of a key in the path: everything but unreserved and "/".
    return f"{ENDPOINT}/{BUCKET}/{percent_encode(key, safe='/~')}"


class RecordingSigner(botocore.auth.S3SigV4Auth):
    """Keeps the canonical request and the string to sign that add_auth computed."""

    def string_to_sign(self, request, canonical_request):
        self.canonical = canonical_request
        self.to_sign = super().string_to_sign(request, canonical_request)
        return self.to_sign


def signed(method, url, headers=None, body=b"", params=None):
    request = AWSRequest(method=method, url=url, headers=headers or {}, data=body,
                         params=params or {})
    signer = RecordingSigner(Credentials(ACCESS_KEY, SECRET_KEY), "s3", REGION)
    with mock.patch.object(botocore.auth.datetime, "datetime", FixedClock):
        signer.add_auth(request)
    # The URL as sent: the path as signed, and the query in its canonical form (botocore's own
    # URL writes a blank as "+", which S3 reads the same way).
    path, query = signer.canonical.split("\n")[1:3]
    sent_url = ENDPOINT + path + ("?" + query if query else "")
    return [sent_url, signer.canonical, signer.to_sign, request.headers["Authorization"]]


def write(case, sections):
    with open(f"sigv4_{case}.txt", "w", encoding="utf-8", newline="\n") as out:
        out.write("\n~~~~\n".join(sections) + "\n")


write("put_object", signed(
    "PUT", object_url(OBJECT_KEY),
    headers={
        "Content-Type": "application/octet-stream",
        "Content-MD5": base64.b64encode(hashlib.md5(BODY).digest()).decode(),
        "x-amz-object-lock-mode": "COMPLIANCE",
        "x-amz-object-lock-retain-until-date": "2026-04-29T23:59:59.5Z",
    },
    body=BODY))
write("get_object", signed("GET", object_url("catalog")))
write("list_objects", signed(
    "GET", f"{ENDPOINT}/{BUCKET}",
    params={"list-type": "2", "prefix": LIST_PREFIX, "continuation-token": CONTINUATION_TOKEN}))
