#!/usr/bin/env python3
"""Renders Home Assistant value templates as its MQTT integration does: Jinja2 in a sandbox, with the
message as `value` and, when it is JSON, as `value_json`. A field the template names that the message
lacks is an error here (Home Assistant would render it empty and log a warning).

Reads one JSON object a line from the file named (standard input without one), {"template": ...,
"value": ...}, and writes one a line: {"result": TEXT} or {"error": WHY}."""

import json
import sys

import jinja2
import jinja2.sandbox

environment = jinja2.sandbox.ImmutableSandboxedEnvironment(undefined=jinja2.StrictUndefined)

cases = open(sys.argv[1], encoding="utf-8") if len(sys.argv) > 1 else sys.stdin
for line in cases:
    if not line.strip():
        continue
    case = json.loads(line)
    variables = {"value": case["value"]}
    try:
        variables["value_json"] = json.loads(case["value"])
    except ValueError:
        pass
    try:
        answer = {"result": environment.from_string(case["template"]).render(variables)}
    except Exception as error:  # any failure of the template is the answer
        answer = {"error": f"{type(error).__name__}: {error}"}
    print(json.dumps(answer), flush=True)
