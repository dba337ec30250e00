// Placeholder: implementation lands with the connection work.
