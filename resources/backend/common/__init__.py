"""Modules the backend service and its scripts share."""
