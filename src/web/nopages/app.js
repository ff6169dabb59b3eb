// This build has no pages.
