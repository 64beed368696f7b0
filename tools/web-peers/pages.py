"""Small pieces of the fake trackers' pages."""


def option(value, text, selected=False):
    mark = ' selected="selected"' if selected else ""
    return f'<option value="{value}"{mark}>{text}</option>'


def select(name, options, selected=None):
    """A list of (value, text) options, the one whose value is `selected` marked so."""
    items = "".join(option(value, text, value == selected) for value, text in options)
    return f'<select name="{name}">{items}</select>'


def hidden(name, value):
    return f'<input type="hidden" name="{name}" value="{value}">'
