// Widgets come here.
