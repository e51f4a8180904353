// Loaded before the tests (node --import): lets them import the pages' .jsx modules.
import { register } from 'node:module';

register('./jsx_loader.js', import.meta.url);
