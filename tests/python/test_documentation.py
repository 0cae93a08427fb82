"""Every public name of the module has its docstring and its types in the package's stub, and the
stub, the docstrings' first lines, the functions and the signatures of docs/python.md take the same
arguments with the same defaults."""
import ast
import inspect
import pathlib
import pydoc

import pytest

karven = pytest.importorskip("karven")

STUB = pathlib.Path(karven.__file__).with_name("__init__.pyi")


@pytest.fixture(scope="module")
def stub():
    """The stub's top-level definitions by name."""
    tree = ast.parse(STUB.read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign):
            names.update({t.id: node for t in node.targets})
    return names


def parameters(function):
    """A function definition's (name, default, keyword-only) for each parameter (None for none)."""
    a = function.args
    value = lambda node: None if node is None else ast.literal_eval(node)  # noqa: E731
    positional = [[p.arg, None, False] for p in a.args]
    for k, default in enumerate(reversed(a.defaults)):
        positional[len(positional) - 1 - k][1] = value(default)
    keywords = [[p.arg, value(d), True] for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return [tuple(p) for p in positional + keywords]


def first_line_signature(function):
    """The parameters of the signature on the first line of a function's docstring."""
    line = function.__doc__.splitlines()[0]
    call = line.split(" -> ")[0]
    return parameters(ast.parse("def " + call + ": pass").body[0])


def test_every_public_name_is_documented_and_in_the_stub(stub):
    assert karven.__doc__ and "karven.fill" in karven.__doc__
    for name in karven.__all__:
        assert name in stub, name
        if name != "__version__":
            value = getattr(karven, name)
            assert value.__doc__ and len(value.__doc__) > 40, name
            assert value.__module__ == "karven", name
    for name, value in vars(karven.FillResult).items():
        if isinstance(value, property):
            assert value.__doc__, name
            assert name in {n.name for n in stub["FillResult"].body if isinstance(n, ast.FunctionDef)}, name


@pytest.mark.parametrize("name", ["fill", "repair_mosaic"])
def test_the_stub_and_the_docstring_give_the_functions_arguments_and_defaults(name, stub):
    function = getattr(karven, name)
    stubbed = parameters(stub[name])

    assert stubbed == first_line_signature(function)
    if not inspect.isbuiltin(function):
        real = inspect.signature(function).parameters.values()
        assert stubbed == [(p.name, None if p.default is p.empty else p.default, p.kind == p.KEYWORD_ONLY)
                           for p in real]


@pytest.mark.parametrize("name, sections, errors", [
    ("fill", ["Parameters", "Returns", "Raises", "Examples"], ["karven.LackOfData", "ValueError", "TypeError"]),
    ("repair_mosaic", ["Parameters", "Returns", "Raises"],
     ["ValueError", "TypeError", "karven.LackOfData", "karven.MosaicError"]),
])
def test_help_shows_the_arguments_their_defaults_and_the_errors(name, sections, errors):
    function = getattr(karven, name)
    text = pydoc.render_doc(function, renderer=pydoc.plaintext)

    for section in sections + errors:
        assert "\n    " + section + "\n" in text or section in text.split("Raises", 1)[1], section
    described = {}
    for line in text.split("Parameters", 1)[1].split("Returns", 1)[0].splitlines():
        if " : " in line and not line.startswith("        "):
            for parameter in line.split(" : ")[0].strip().split(", "):
                described[parameter] = line
    for parameter, default, _ in first_line_signature(function):
        assert parameter in described, parameter
        if default is not None:
            assert "default " + str(default) in described[parameter].replace('"', ""), described[parameter]


PAGE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"


def page_signature(name):
    """The parameters of the signature `karven.NAME(...)` that the Python page gives."""
    text = " ".join(PAGE.read_text().split())
    start = text.index("`karven." + name + "(") + len("`karven.")
    return parameters(ast.parse("def " + text[start:text.index(")`", start) + 1] + ": pass").body[0])


@pytest.mark.parametrize("name", ["fill", "repair_mosaic"])
def test_the_python_page_gives_the_functions_arguments_and_defaults(name, stub):
    assert page_signature(name) == parameters(stub[name])
