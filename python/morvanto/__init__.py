"""morvanto."""
