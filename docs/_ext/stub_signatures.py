"""Signatures of extension-module functions and types from their .pyi stubs,
and docstrings shown as written unless they are in NumPy style.

A compiled callable has no Python signature for autodoc to read (or only a
bare one in its docstring's first line); the stub shipped beside the module
states it with types. This extension finds the stub of the object's module,
reads the definition with the object's qualified name and gives autodoc its
parameters and return annotation. Objects without a stub keep what autodoc
found.

A compiled object whose docstring holds only its signature gets the stub's
docstring. A docstring in NumPy style (a section title underlined with dashes, such as
"Parameters" or "Returns") goes on to napoleon; any other is plain text, as
help() shows it, and is set as a literal block so that reStructuredText
does not read its bars, stars and indents as markup; in a NumPy-style one,
bars around a value (|r|, a magnitude) are kept as written. In the literal
block, the reStructuredText marks of inline code (double back-quotes) are
dropped: they would show as written there.
"""

from __future__ import annotations

import ast
import importlib
import re
from functools import cache
from pathlib import Path


@cache
def _stub_definitions(module_name: str) -> dict[str, ast.FunctionDef]:
    """Qualified name -> definition, for every function of a module's stub;
    a class is listed under its own name with its __new__."""
    try:
        module = importlib.import_module(module_name)
    except ImportError:
        return {}
    origin = getattr(module, "__file__", None)
    if origin is None:
        return {}
    stub = Path(origin).with_name(Path(origin).name.split(".")[0] + ".pyi")
    if not stub.is_file():
        return {}
    definitions: dict[str, ast.FunctionDef] = {}

    def walk(body: list[ast.stmt], prefix: str) -> None:
        for node in body:
            if isinstance(node, ast.ClassDef):
                walk(node.body, f"{prefix}{node.name}.")
                if f"{prefix}{node.name}.__new__" in definitions:
                    definitions[f"{prefix}{node.name}"] = definitions[
                        f"{prefix}{node.name}.__new__"
                    ]
            elif isinstance(node, ast.FunctionDef):
                definitions[f"{prefix}{node.name}"] = node

    walk(ast.parse(stub.read_text(encoding="utf-8"), str(stub)).body, "")
    return definitions


def _signature(definition: ast.FunctionDef, *, bound: bool) -> tuple[str, str | None]:
    """The parameter list "(...)" and return annotation of a definition;
    bound: leave out the first parameter (self or cls)."""
    arguments = definition.args
    if bound:
        positional = [*arguments.posonlyargs, *arguments.args][1:]
        keep_posonly = max(len(arguments.posonlyargs) - 1, 0)
        arguments = ast.arguments(
            posonlyargs=positional[:keep_posonly],
            args=positional[keep_posonly:],
            vararg=arguments.vararg,
            kwonlyargs=arguments.kwonlyargs,
            kw_defaults=arguments.kw_defaults,
            kwarg=arguments.kwarg,
            defaults=arguments.defaults,
        )
    returns = ast.unparse(definition.returns) if definition.returns is not None else None
    return f"({ast.unparse(arguments)})", returns


def _stub_definition(what: str, name: str, obj: object) -> ast.FunctionDef | None:
    """The stub's definition of an object that autodoc documents, if any."""
    if what in ("property", "attribute", "module", "data"):
        return None
    module_name = getattr(obj, "__module__", None)
    if what == "method":
        owner = getattr(obj, "__objclass__", None) or getattr(obj, "__self__", None)
        module_name = getattr(owner, "__module__", module_name)
    if not module_name:
        return None
    qualified = getattr(obj, "__qualname__", name.rpartition(".")[2])
    return _stub_definitions(module_name).get(qualified)


def process_signature(app, what, name, obj, options, signature, return_annotation):
    definition = _stub_definition(what, name, obj)
    if definition is None:
        return None
    decorators = {ast.unparse(d) for d in definition.decorator_list}
    bound = (what == "class" or what == "method") and "staticmethod" not in decorators
    parameters, returns = _signature(definition, bound=bound)
    return parameters, None if what == "class" else returns


_MAGNITUDE = re.compile(r"\|([^|\s`][^|`]*?)\|")
_INLINE_CODE = re.compile(r"``([^`]+?)``")
_NUMPY_SECTION = re.compile(r"^\s*[A-Z][A-Za-z ]+\n\s*-{3,}\s*$", re.M)


def process_docstring(app, what, name, obj, options, lines):
    if not any(line.strip() for line in lines):
        # Only a signature line at run time: the stub's docstring says more.
        definition = _stub_definition(what, name, obj)
        text = ast.get_docstring(definition) if definition is not None else None
        lines[:] = text.splitlines() if text else []
    if not lines:
        return
    if _NUMPY_SECTION.search("\n".join(lines)):
        # |r| is a magnitude here, never a reStructuredText substitution.
        lines[:] = [_MAGNITUDE.sub(r"\\|\1\\|", line) for line in lines]
        return
    plain = (
        ["::", ""]
        + ["    " + _INLINE_CODE.sub(r"\1", line) if line.strip() else "" for line in lines]
        + [""]
    )
    lines[:] = plain


def setup(app):
    app.connect("autodoc-process-signature", process_signature)
    # Before napoleon (priority 500), which reads the NumPy sections.
    app.connect("autodoc-process-docstring", process_docstring, priority=400)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
