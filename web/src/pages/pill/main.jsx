// Placeholder until this page is built.
import { mountPlaceholder } from '../placeholder.jsx';

mountPlaceholder('pill');
