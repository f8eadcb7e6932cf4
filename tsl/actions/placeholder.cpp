// Executors come here.
