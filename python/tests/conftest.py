import pytest

import support

support.register_component()


def pytest_unconfigure(config):
    support.remove_registry()


@pytest.fixture
def folder(tmp_path):
    """An empty folder to watch, under the test's own temporary folder."""
    watched = tmp_path / "watched"
    watched.mkdir()
    return watched


def pytest_report_header(config):
    import comrt
    return [f"comrt from {comrt.__file__}", f"component {support.MODULE}"]
