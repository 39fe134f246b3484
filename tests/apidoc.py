"""Checks answers of the web service against its API description, docs/openapi.json.

    from apidoc import check_answer, check_callback

    check_answer("POST", "/api/auth/init", status, headers, body)   # raises AnswerDrift
    check_callback(body)                                            # the callback's body

An answer is looked up by path (a path no route takes goes to "/", as the
service routes it), method (a method without an operation of its own uses the
path's "x-other-methods") and status; the answers every route may give
("x-every-route") are added to each. The status must be described, the media
type must be one the description gives for it, and the body must match its
schema: JSON bodies (also a JSON text sent as text/plain where the schema is
an object) as JSON, plain-text bodies as the text before their final newline.
Uses Debian's python3-jsonschema (Draft 2020-12).
"""

import functools
import json
import os
import urllib.parse

import jsonschema

HTTP_METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")
DOC_PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "docs", "openapi.json")


class AnswerDrift(AssertionError):
    """An answer that the API description does not describe."""


@functools.lru_cache(maxsize=1)
def document():
    with open(DOC_PATH, encoding="utf-8") as f:
        return json.load(f)


def _resolve(node):
    """The schema with every local "$ref" replaced by what it names."""
    if isinstance(node, list):
        return [_resolve(n) for n in node]
    if not isinstance(node, dict):
        return node
    if "$ref" in node:
        target = document()
        for part in node["$ref"].lstrip("#/").split("/"):
            target = target[part]
        return _resolve(target)
    return {k: _resolve(v) for k, v in node.items()}


def _path_item(path):
    """The description of the route that takes path, and its name."""
    paths = document()["paths"]
    if path in paths:
        return path, paths[path]
    for name, item in paths.items():
        prefix = name.split("{", 1)[0]
        if "{" in name and prefix != "/" and path.startswith(prefix):
            return name, item
    return "/", paths["/"]


def _responses(method, path):
    name, item = _path_item(path)
    op = item.get(method.lower())
    described = op["responses"] if op is not None else item.get("x-other-methods")
    if described is None:
        raise AnswerDrift("%s %s: the method is not described for %s" % (method, path, name))
    merged = {k: dict(v) for k, v in described.items()}
    for status, answer in document().get("x-every-route", {}).items():
        if status in merged:
            merged[status]["content"] = dict(answer.get("content", {}),
                                             **merged[status].get("content", {}))
        else:
            merged[status] = answer
    return name, merged


def _validate(value, schema, what):
    try:
        jsonschema.Draft202012Validator(_resolve(schema)).validate(value)
    except jsonschema.ValidationError as e:
        raise AnswerDrift("%s does not match the description: %s at %s\nbody: %r" % (
            what, e.message, "/".join(str(p) for p in e.absolute_path) or "top", value)) from None


def _carries_json(media, schema):
    if media == "application/json":
        return True
    kinds = schema.get("type")
    return "oneOf" in schema or "$ref" in schema or kinds in ("object", "array") or (
        isinstance(kinds, list) and "object" in kinds)


def check_answer(method, target, status, headers, body):
    """Raises AnswerDrift when the answer is not one the description gives.

    target is the request target as sent (path and query); headers anything
    with a case-insensitive .get(); body the answer's bytes."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(target).path) or "/"
    name, responses = _responses(method, path)
    what = "%s %s -> %d" % (method, target.split("?", 1)[0], status)
    answer = responses.get(str(status)) or responses.get("default")
    if answer is None:
        raise AnswerDrift("%s: status not described for %s %s (body %r)" % (
            what, method.upper(), name, body[:200]))
    content = answer.get("content", {})
    ctype = headers.get("Content-Type") or ""
    media = ctype.split(";", 1)[0].strip().lower()
    if not media:
        if body and content:
            raise AnswerDrift("%s: a body without a Content-Type" % what)
        return
    if media not in content:
        raise AnswerDrift("%s: Content-Type %r, described: %s" % (what, ctype, sorted(content)))
    schema = content[media].get("schema")
    if schema is None or method.upper() == "HEAD":
        return
    text = body.decode("utf-8")
    if _carries_json(media, schema):
        if media == "application/json" and not text.endswith("\n"):
            raise AnswerDrift("%s: a JSON answer must end with a newline" % what)
        try:
            value = json.loads(text)
        except ValueError:
            raise AnswerDrift("%s: not JSON: %r" % (what, text[:200])) from None
        _validate(value, schema, what)
    elif media != "text/html":
        _validate(text[:-1] if text.endswith("\n") else text, schema, what)


def check_callback(body):
    """Raises AnswerDrift when a callback body is not the described AuthCallback."""
    try:
        value = json.loads(body)
    except ValueError:
        raise AnswerDrift("callback body is not JSON: %r" % body[:200]) from None
    _validate(value, {"$ref": "#/components/schemas/AuthCallback"}, "callback body")
