/* Placeholder: this step of the migration does nothing yet. */
