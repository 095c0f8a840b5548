"""Every test gets a fresh simulated desktop."""

import pytest


@pytest.fixture
def sim():
    from pellix import _sim

    _sim.reset()
    yield _sim
    _sim.reset()
