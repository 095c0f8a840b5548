"""Logger factory: one standard-library logger per dotted module name."""

import logging


def get_logger(name):
    return logging.getLogger(name)
